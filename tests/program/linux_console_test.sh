#!/usr/bin/env bash
# Plays a game on the Linux console of a real kernel: Debian's kernel for
# ARCH booted under QEMU with an initramfs made here of busybox and the game
# (with the libraries it links), the game on tty1 with TERM=linux, keys
# typed as real key presses through QEMU's QMP send-key. amd64 is a PC with
# its VGA text console; arm64 is QEMU's virt machine with a virtio display
# and keyboard, on the kernel Debian runs on a Raspberry Pi, which draws its
# console on a framebuffer.
# The guest sends the console's text (/dev/vcs1) to the serial line over and
# over while the game plays; every read must show the whole board. Checks
# that keys move the head as the rules say, that x ends with status 0 and
# leaves the last frame on the console with the cursor shown (it blinks in
# QEMU's pictures of the screen), that Ctrl-C ends a second game with status
# 130, and that the console's settings (stty -g) are the same before and
# after each. Keeps a screendump of a game in play with its output, and says
# how long each key took to show on the console.
# Debian's kernel and busybox packages are downloaded (apt-get download with
# package lists of the test's own, nothing installed) and unpacked in CACHE,
# kept between runs. Exits with 77, skipped, where there is no apt, or it
# knows no Debian kernel.
# Usage: linux_console_test.sh amd64|arm64 path/to/wraptail CACHE OUTPUT-FOLDER
set -u
here=$(dirname "$(realpath "$0")")
. "$here/../lib.sh"
arch=$1
game=$(realpath "$2")
mkdir -p "$3" "$4"
cache=$(realpath "$3")
out=$(realpath "$4")
work=$(mktemp -d)
tie_to_test
qemu_pid=
cleanup() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2> /dev/null
  end_tied
  cp "$work/serial" "$out/serial.log" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The machine: QEMU's program and options, the guest's serial line, and the
# kernel modules its display and keyboard need, each after what it needs.
case $arch in
amd64)
  qemu=(qemu-system-x86_64 -vga std)
  serial=ttyS0
  modules=()
  ;;
arm64)
  qemu=(qemu-system-aarch64 -M virt -cpu cortex-a57 -device virtio-gpu-pci -device virtio-keyboard-pci)
  serial=ttyAMA0
  modules=(virtio_pci virtio-gpu virtio_input)
  ;;
*) echo "linux_console_test: no machine for $arch" >&2; exit 2 ;;
esac

# The kernel and busybox, as Debian ships them: apt with lists of ARCH's
# packages of its own in CACHE, so that nothing of the host's changes.
apt_for() { # apt_for ARCH apt-get|apt-cache ARGUMENTS...
  local of=$1 tool=$2
  shift 2
  mkdir -p "$cache/apt-$of/lists/partial" "$cache/apt-$of/cache/archives/partial"
  "$tool" -q -o Dir::State::Lists="$cache/apt-$of/lists" -o Dir::Cache="$cache/apt-$of/cache" \
    -o APT::Architecture="$of" -o APT::Architectures::="$of" -o APT::Sandbox::User=root "$@"
}
lists_for() { # lists_for ARCH [again]: the package lists, fetched once, or again
  [ -e "$cache/apt-$1/.updated" ] && [ -z "${2:-}" ] && return 0
  apt_for "$1" apt-get update > "$work/apt.log" 2>&1 && touch "$cache/apt-$1/.updated"
}
unpacked() { # unpacked ARCH PACKAGE: its files in CACHE/ARCH/PACKAGE, downloaded once
  local dir=$cache/$1/$2
  [ -e "$dir/.ok" ] && return 0
  rm -rf "$dir" "$dir.deb.d"
  mkdir -p "$dir.deb.d"
  # Lists older than the mirror name a package it no longer has: fetched again.
  (cd "$dir.deb.d" && { apt_for "$1" apt-get download "$2" || { lists_for "$1" again && apt_for "$1" apt-get download "$2"; }; }) \
    >> "$work/apt.log" 2>&1 && dpkg-deb -x "$dir.deb.d"/*.deb "$dir" && rm -rf "$dir.deb.d" && touch "$dir/.ok"
}
kernel_of() { apt_for "$1" apt-cache depends "linux-image-$1" 2> /dev/null | sed -n 's/^ *Depends: \(linux-image-.*\)/\1/p' | head -1; }
if ! command -v apt-get > /dev/null || ! command -v dpkg-deb > /dev/null; then
  echo "skipped: this system has no apt to fetch Debian's packages with"
  exit 77
fi
host=$(dpkg --print-architecture)
if ! lists_for "$arch" || ! lists_for "$host"; then
  bad "cannot fetch the package lists for $arch: $(tail -3 "$work/apt.log")"
  closing_line linux_console_test
  exit
fi
kernel_package=$(kernel_of "$arch")
if [ -z "$kernel_package" ]; then
  echo "skipped: this system's packages hold no Debian kernel (linux-image-$arch)"
  exit 77
fi
if ! unpacked "$arch" "$kernel_package" || ! unpacked "$arch" busybox-static || ! unpacked "$host" busybox-static; then
  bad "cannot download Debian's kernel and busybox for $arch: $(tail -3 "$work/apt.log")"
  closing_line linux_console_test
  exit
fi
kernel=$(ls "$cache/$arch/$kernel_package"/boot/vmlinuz-* | head -1)
modules_dir=$(ls -d "$cache/$arch/$kernel_package"/lib/modules/* | head -1)
busybox=$cache/$arch/busybox-static/bin/busybox
host_busybox=$cache/$host/busybox-static/bin/busybox # makes the initramfs here

# module_files NAME: the module's file, after the files of those it needs,
# read from the "depends=" of each file's module information.
module_files() {
  local file name
  file=$(find "$modules_dir" -name "$(printf '%s' "$1" | sed 's/[-_]/[-_]/g').ko" | head -1)
  [ -n "$file" ] || { echo "no module $1" >&2; return 1; }
  for name in $(tr '\0' '\n' < "$file" | sed -n 's/^depends=//p' | tr , ' '); do module_files "$name"; done
  echo "$file"
}

# The initramfs: busybox, the game and the libraries it links, the modules,
# and an init that plays two games on tty1 and reports on the serial line.
# Each line it sends starts with a word the test reads: "size ROWS COLUMNS"
# of the console, "screen" and a line of its text, "status N", "stty
# before|after SETTINGS", "waiting" for Enter, "done".
root=$work/root
mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/sys" "$root/tmp" "$root/modules"
cp "$busybox" "$root/bin/busybox"
for tool in sh mount stty cat usleep setsid echo test insmod; do ln -s busybox "$root/bin/$tool"; done
cp "$game" "$root/wraptail"
for library in $(ldd "$game" 2> /dev/null | grep -o '/[^ ]*'); do
  mkdir -p "$root$(dirname "$library")"
  cp -L "$library" "$root$library"
done
: > "$root/modules/order"
for module in "${modules[@]}"; do
  for file in $(module_files "$module"); do
    grep -qx "$(basename "$file")" "$root/modules/order" && continue
    cp "$file" "$root/modules/"
    basename "$file" >> "$root/modules/order"
  done
done
cat > "$root/init" << 'INIT'
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec > /dev/@SERIAL@ 2>&1
stty -onlcr < /dev/@SERIAL@ # lines end in a newline alone, as the test reads them
for module in $(cat /modules/order); do insmod "/modules/$module"; done
# A console on a framebuffer is there once its device is.
while [ -s /modules/order ] && [ ! -e /dev/fb0 ]; do usleep 100000; done
echo "size $(stty size < /dev/tty1)"
# The console's text, over and over while a game plays, as one line. A pause
# between reads leaves the processor to the game and the keys.
reader() {
  while [ ! -e /tmp/stop ]; do
    echo screen
    cat /dev/vcs1
    echo
    usleep 20000
  done
}
for game in 1 2; do
  rm -f /tmp/stop /tmp/before /tmp/status /tmp/after
  reader &
  # A shell on tty1 runs the game and reads the settings before and after,
  # while it still holds the console: once it ends, the kernel hangs the
  # console up, which resets them. It outlives a Ctrl-C, as a player's does.
  TERM=linux setsid -c sh -c 'trap : INT; stty -g > /tmp/before; /wraptail; echo $? > /tmp/status
    stty -g > /tmp/after' < /dev/tty1 > /dev/tty1 2>&1
  # The reader ends its read first: a line sent during one would land in it.
  touch /tmp/stop
  wait
  echo "stty before $(cat /tmp/before)"
  echo "status $(cat /tmp/status)"
  echo "stty after $(cat /tmp/after)"
  echo screen
  cat /dev/vcs1
  echo
  # The console stays as the game left it until the test presses Enter.
  echo waiting
  read -r line < /dev/tty1
done
echo done
busybox poweroff -f
INIT
sed -i "s/@SERIAL@/$serial/g" "$root/init"
chmod 755 "$root/init"
(cd "$root" && find . | "$host_busybox" cpio -o -H newc 2> /dev/null | gzip -1 > "$work/initrd")

# QEMU, its QMP on a free port of the loopback.
for _ in $(seq 20); do
  port=$((20000 + RANDOM % 40000))
  ss -Htln "sport = :$port" | grep -q . && continue
  "${qemu[@]}" -m 512 -kernel "$kernel" -initrd "$work/initrd" \
    -append "console=$serial quiet loglevel=0" -serial "file:$work/serial" \
    -display none -no-reboot -qmp "tcp:127.0.0.1:$port,server=on,wait=off" \
    > "$work/qemu.log" 2>&1 &
  qemu_pid=$!
  wait_until eval 'ss -Htln "sport = :$port" | grep -q . || ! kill -0 $qemu_pid 2> /dev/null'
  kill -0 "$qemu_pid" 2> /dev/null && break
  qemu_pid=
done
[ -n "$qemu_pid" ] || { bad "qemu did not start: $(cat "$work/qemu.log")"; closing_line linux_console_test; exit; }
exec 3<> "/dev/tcp/127.0.0.1/$port"
# qmp COMMAND [ARGUMENTS]: runs a QMP command and waits for its answer (the
# events that come before it are passed over); fails on an error.
qmp() {
  local answer
  printf '{"execute":"%s"%s}\n' "$1" "${2:+,\"arguments\":$2}" >&3
  while read -r -t 120 answer <&3; do
    case $answer in
    *'"return"'*) return 0 ;;
    *'"error"'*) echo "qmp $1: $answer"; return 1 ;;
    esac
  done
  echo "qmp $1: no answer"
  return 1
}
read -r -t 120 _ <&3 # the greeting
qmp qmp_capabilities
# key KEY...: one press of the keys together (qcodes: d, ctrl, ...), and the
# time it was sent, in keyed.
key() {
  local keys= k
  for k; do keys+="${keys:+,}{\"type\":\"qcode\",\"data\":\"$k\"}"; done
  keyed=$(now_ms)
  qmp send-key "{\"keys\":[$keys]}"
}
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
# took WHAT: says how long since the last key it took for WHAT to show.
took() { echo "linux_console_test: $1 $(($(now_ms) - keyed)) ms after its key"; }
# dump FILE: a picture of the console's screen.
dump() { qmp screendump "{\"filename\":\"$1\"}"; }

# The reads of the console so far, each a line of its rows: read N.
reads() { grep -c '^screen$' "$work/serial" 2> /dev/null; }
read_n() { awk -v n="$1" '/^screen$/ { k++; next } k == n { print; exit }' "$work/serial" | fold -w "$columns"; }
# The head's cell in a read, as "column row", or nothing.
head_of() { read_n "$1" | sed -n 2,18p | awk '{ c = index($0, "O"); if (c > 1) { print c - 2, NR - 1; exit } }'; }
board_whole() { read_n "$1" | head -20 | sed 's/ *$//' | one_whole_frame; }
count() { grep -c -- "$1" "$work/serial" 2> /dev/null; }
# True when two pictures of the screen taken a little apart differ: with
# nothing written to the console, only its cursor blinks.
cursor_blinks() {
  local i
  dump "$work/still.0.ppm" || return 1
  for i in $(seq 12); do
    sleep 0.1
    dump "$work/still.$i.ppm" || return 1
    cmp -s "$work/still.0.ppm" "$work/still.$i.ppm" || return 0
  done
  return 1
}

# Each key waits for its effect for as long as wait_until allows, and is
# never typed again: on a loaded machine the emulated one may take seconds to
# act on it, and a key typed twice could reach the next game.
# Game 1: d, then s, then x, with the console read at least 30 times while
# it plays. A read is whole once complete: the one being sent may not be.
latest() { echo $(($(reads) - 1)); }
wait_until grep -q '^size ' "$work/serial" || bad "the guest did not start: $(tail -c 300 "$work/serial")"
columns=$(sed -n 's/^size [0-9]* \([0-9]*\)$/\1/p' "$work/serial" | head -1)
columns=${columns:-80}
echo "linux_console_test: $arch, a console of $(sed -n 's/^size \([0-9]*\) \([0-9]*\)$/\2x\1/p' "$work/serial" | head -1)"
wait_until eval 'board_whole "$(latest)"' || { bad "no frame on the console"; tail -c 300 "$work/serial"; }
first=$(latest)
case=keys
key d
wait_until eval 'h=$(head_of "$(latest)"); [ -n "$h" ] && [ "${h% *}" -gt 10 ]' &&
  { ok; took "d moved the head"; } || bad "d did not move the head right"
dump "$out/playing.ppm" && ok || bad "no picture of the game in play"
row=$(head_of "$(latest)")
key s
wait_until eval 'h=$(head_of "$(latest)"); [ -n "$h" ] && [ "${h#* }" != "${row#* }" ]' &&
  { ok; took "s moved the head"; } || bad "s did not move the head down"
wait_until eval '[ "$(latest)" -ge $((first + 30)) ]'

# ended N KEY...: the keys end game N; checks its status is $expected, the
# last frame left on the console, the cursor shown, the settings as found.
stty_of() { sed -n "s/^stty $1 //p" "$work/serial" | sed -n "$2p"; }
status_of() { sed -n 's/^status //p' "$work/serial" | sed -n "$1p"; }
ended() {
  local n=$1 last
  shift
  key "$@"
  wait_until eval '[ "$(count "^status ")" -ge $n ]' && { ok; took "the game ended"; } || bad "$* did not end the game"
  [ "$(status_of "$n")" = "$expected" ] && ok || bad "status $(status_of "$n"), expected $expected"
  wait_until eval '[ "$(count "^waiting$")" -ge $n ]' || bad "the guest did not go on after the game"
  last=$(awk -v n="$n" '/^stty after / { s++ } s == n && /^screen$/ { print k + 1; exit } /^screen$/ { k++ }' "$work/serial")
  board_whole "$last" && ok || bad "the last frame is not left on the console: $(read_n "$last")"
  cursor_blinks && ok || bad "the cursor is not shown: pictures of the still screen are all the same"
  [ -n "$(stty_of before "$n")" ] && [ "$(stty_of before "$n")" = "$(stty_of after "$n")" ] && ok ||
    bad "stty -g before $(stty_of before "$n"), after $(stty_of after "$n")"
  key ret
}

case=quit expected=0
ended 1 x
# Every read from the first frame to the game's end shows the whole board.
played=$(awk '/^status / { print k; exit } /^screen$/ { k++ }' "$work/serial")
broken=0
for n in $(seq "$first" "$played"); do board_whole "$n" || broken=$((broken + 1)); done
reads_played=$((played - first + 1))
echo "linux_console_test: $((reads_played - broken)) of $reads_played reads of the console show the whole board"
[ "$reads_played" -ge 30 ] && [ "$broken" = 0 ] && ok ||
  bad "$broken of $reads_played reads show no whole board: $(for n in $(seq "$first" "$played"); do board_whole "$n" || { read_n "$n"; break; }; done)"

# Game 2: Ctrl-C.
case=ctrl-c expected=130
second=$(reads) # game 1's last read and no more, since the guest waited for Enter
wait_until eval '[ "$(latest)" -gt $((second + 2)) ] && board_whole "$(latest)"' || bad "no second game"
ended 2 ctrl c
wait_until grep -q '^done$' "$work/serial" || bad "the guest did not finish"
closing_line linux_console_test
