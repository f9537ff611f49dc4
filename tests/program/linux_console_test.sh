#!/usr/bin/env bash
# Plays the built game on the Linux console of a real kernel: Debian's
# kernel booted under qemu-system-x86_64 with an initramfs made here of
# busybox and the game (with the libraries it links), the game on tty1 with
# TERM=linux, keys typed as real key presses through QEMU's QMP send-key.
# The guest sends the console's text (/dev/vcs1) to the serial line over and
# over while the game plays; every read must show the whole board. Checks
# that keys move the head as the rules say, that x ends with status 0 and
# leaves the last frame on the console, that Ctrl-C ends a second game with
# status 130, and that the console's settings (stty -g) are the same before
# and after each. Keeps a screendump of a game in play with its output.
# Debian's kernel and busybox packages are downloaded (apt-get download, not
# installed) and unpacked in CACHE, kept between runs.
# Usage: linux_console_test.sh path/to/wraptail CACHE OUTPUT-FOLDER
set -u
here=$(dirname "$(realpath "$0")")
. "$here/../lib.sh"
game=$(realpath "$1")
mkdir -p "$2" "$3"
cache=$(realpath "$2")
out=$(realpath "$3")
work=$(mktemp -d)
qemu_pid=
cleanup() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2> /dev/null
  cp "$work/serial" "$out/serial.log" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The kernel and busybox, as Debian ships them.
unpacked() { # unpacked PACKAGE: its files in CACHE/PACKAGE, downloaded once
  [ -e "$cache/$1/.ok" ] && return 0
  rm -rf "$cache/$1" "$cache/$1.deb.d"
  mkdir -p "$cache/$1.deb.d"
  (cd "$cache/$1.deb.d" && apt-get download "$1" > /dev/null 2>&1) &&
    dpkg-deb -x "$cache/$1.deb.d"/*.deb "$cache/$1" && rm -rf "$cache/$1.deb.d" && touch "$cache/$1/.ok"
}
kernel_package=$(apt-cache depends linux-image-amd64 2> /dev/null | sed -n 's/^ *Depends: \(linux-image-.*\)/\1/p' | head -1)
if [ -z "$kernel_package" ] || ! unpacked "$kernel_package" || ! unpacked busybox-static; then
  bad "cannot download Debian's kernel and busybox (apt-get update first?)"
  closing_line linux_console_test
  exit
fi
kernel=$(ls "$cache/$kernel_package"/boot/vmlinuz-* | head -1)
busybox=$cache/busybox-static/bin/busybox

# The initramfs: busybox, the game and its libraries, and an init that plays
# two games on tty1 and reports on the serial line. Each line it sends
# starts with a word the test reads: "screen" and 25 rows of the console's
# text, "status N", "stty before|after SETTINGS".
root=$work/root
mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/sys" "$root/tmp"
cp "$busybox" "$root/bin/busybox"
for tool in sh mount stty cat sleep setsid echo test kill seq; do ln -s busybox "$root/bin/$tool"; done
cp "$game" "$root/wraptail"
for library in $(ldd "$game" | grep -o '/[^ ]*'); do
  mkdir -p "$root$(dirname "$library")"
  cp -L "$library" "$root$library"
done
cat > "$root/init" << 'INIT'
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec > /dev/ttyS0 2>&1
stty -onlcr < /dev/ttyS0 # lines end in a newline alone, as the test reads them
# The console's text, over and over, while a game plays: 25 rows of 80.
reader() {
  while [ ! -e /tmp/stop ]; do
    echo screen
    cat /dev/vcs1 | busybox fold -w 80
    echo
  done
}
for game in 1 2; do
  rm -f /tmp/stop
  echo "stty before $(stty -g < /dev/tty1)"
  reader &
  TERM=linux setsid -c /wraptail < /dev/tty1 > /dev/tty1 2>&1
  echo "status $?"
  touch /tmp/stop
  wait
  echo "stty after $(stty -g < /dev/tty1)"
  echo screen
  cat /dev/vcs1 | busybox fold -w 80
  echo
done
echo done
busybox poweroff -f
INIT
chmod 755 "$root/init"
(cd "$root" && find . | "$busybox" cpio -o -H newc 2> /dev/null | gzip -1 > "$work/initrd")

# QEMU, its QMP on a free port of the loopback.
for _ in $(seq 20); do
  port=$((20000 + RANDOM % 40000))
  ss -Htln "sport = :$port" | grep -q . && continue
  qemu-system-x86_64 -m 256 -kernel "$kernel" -initrd "$work/initrd" \
    -append "console=ttyS0 quiet loglevel=0" -serial "file:$work/serial" \
    -display none -vga std -no-reboot -qmp "tcp:127.0.0.1:$port,server=on,wait=off" \
    > "$work/qemu.log" 2>&1 &
  qemu_pid=$!
  wait_until eval 'ss -Htln "sport = :$port" | grep -q . || ! kill -0 $qemu_pid 2> /dev/null'
  kill -0 "$qemu_pid" 2> /dev/null && break
  qemu_pid=
done
[ -n "$qemu_pid" ] || { bad "qemu did not start: $(cat "$work/qemu.log")"; closing_line linux_console_test; exit; }
exec 3<> "/dev/tcp/127.0.0.1/$port"
qmp() { printf '%s\n' "$1" >&3; }
qmp '{"execute":"qmp_capabilities"}'
# key KEY...: one press of the keys together (qcodes: d, ctrl, ...).
key() {
  local keys= k
  for k; do keys+="${keys:+,}{\"type\":\"qcode\",\"data\":\"$k\"}"; done
  qmp "{\"execute\":\"send-key\",\"arguments\":{\"keys\":[$keys]}}"
}

# The reads of the console so far, one a file of 25 rows: read N.
reads() { grep -c '^screen$' "$work/serial" 2> /dev/null; }
read_n() { awk -v n="$1" '/^screen$/ { k++; next } k == n && r < 25 { print; r++ }' "$work/serial"; }
# The head's cell in a read, as "column row", or nothing.
head_of() { read_n "$1" | sed -n 2,18p | awk '{ c = index($0, "O"); if (c > 1) { print c - 2, NR - 1; exit } }'; }
board_whole() { read_n "$1" | head -20 | sed 's/ *$//' | one_whole_frame; }
has() { grep -q -- "$1" "$work/serial" 2> /dev/null; }

# Game 1: d, then s, then x, with the console read at least 30 times while
# it plays. A read is whole once complete: the one being sent may not be.
latest() { echo $(($(reads) - 1)); }
wait_until eval 'board_whole "$(latest)"' || { bad "no frame on the console"; tail -5 "$work/serial"; }
first=$(latest)
case=keys
key d
wait_until eval 'h=$(head_of "$(latest)"); [ -n "$h" ] && [ "${h% *}" -gt 10 ]' && ok || bad "d did not move the head right"
qmp "{\"execute\":\"screendump\",\"arguments\":{\"filename\":\"$out/playing.ppm\"}}"
row=$(head_of "$(latest)")
key s
wait_until eval 'h=$(head_of "$(latest)"); [ -n "$h" ] && [ "${h#* }" != "${row#* }" ]' && ok || bad "s did not move the head down"
wait_until eval '[ "$(latest)" -ge $((first + 30)) ]'
key x
case=quit
wait_until has '^status ' && ok || bad "x did not end the game"
[ "$(sed -n 's/^status //p' "$work/serial" | sed -n 1p)" = 0 ] && ok || bad "status $(sed -n 's/^status //p' "$work/serial" | head -1), expected 0"
# Every read from the first frame to the game's end shows the whole board
# (the read being sent as the game ended is cut short by the status).
played=$(($(awk '/^status / { print k; exit } /^screen$/ { k++ }' "$work/serial") - 1))
broken=0
for n in $(seq "$first" "$played"); do board_whole "$n" || broken=$((broken + 1)); done
reads_played=$((played - first + 1))
echo "linux_console_test: $((reads_played - broken)) of $reads_played reads of the console show the whole board"
[ "$reads_played" -ge 30 ] && [ "$broken" = 0 ] && ok ||
  bad "$broken of $reads_played reads show no whole board: $(for n in $(seq "$first" "$played"); do board_whole "$n" || { read_n "$n"; break; }; done)"
# The last frame stays on the console, and the settings are as found.
wait_until has '^stty after ' || bad "no settings after the game"
after_read=$(awk '/^stty after / { found = 1 } found && /^screen$/ { print k + 1; exit } /^screen$/ { k++ }' "$work/serial")
wait_until eval '[ "$(reads)" -ge "$after_read" ]'
board_whole "$after_read" && ok || bad "the last frame is not left on the console: $(read_n "$after_read")"
stty_of() { sed -n "s/^stty $1 //p" "$work/serial" | sed -n "$2p"; }
[ -n "$(stty_of before 1)" ] && [ "$(stty_of before 1)" = "$(stty_of after 1)" ] && ok ||
  bad "stty -g before $(stty_of before 1), after $(stty_of after 1)"

# Game 2: Ctrl-C.
case=ctrl-c
wait_until eval '[ "$(grep -c "^stty before " "$work/serial")" = 2 ]'
second=$(reads)
wait_until eval '[ "$(latest)" -gt $((second + 2)) ] && board_whole "$(latest)"' || bad "no second game"
key ctrl c
wait_until eval '[ "$(grep -c "^status " "$work/serial")" = 2 ]' && ok || bad "Ctrl-C did not end the game"
[ "$(sed -n 's/^status //p' "$work/serial" | sed -n 2p)" = 130 ] && ok || bad "status $(sed -n 's/^status //p' "$work/serial" | sed -n 2p), expected 130"
wait_until has '^done$'
[ -n "$(stty_of before 2)" ] && [ "$(stty_of before 2)" = "$(stty_of after 2)" ] && ok ||
  bad "stty -g before $(stty_of before 2), after $(stty_of after 2)"
closing_line linux_console_test
