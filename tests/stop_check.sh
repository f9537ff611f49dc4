#!/usr/bin/env bash
# Checks that what a test starts ends with it. Each test of the suite that
# starts something that would outlive it (a tmux server, sshd, QEMU, Xvfb and
# Wine, a browser, a game in a pseudo-terminal) is started with a mark of
# this check's own in its environment and its temporary files in a folder
# of this check's own, then killed with SIGKILL at given moments of its run;
# 5 s later no process may bear the mark or name that folder in its command
# line (sshd writes its title over its environment). Each test is also run
# to its end, after which nothing of it may be left at all, and one is
# stopped by ctest's own timeout. Run by CI, after the suites have built
# build/, build-web/ and build-windows/; a test whose build is missing is
# reported, not passed.
# Usage: stop_check.sh [NAME...]   the tests of the table below, or NAME's
set -u
root=$(realpath "$(dirname "$0")/..")
. "$root/tests/lib.sh"
cd "$root"
check=$(mktemp -d)
# Open to others: the arcade's tests run programs as an account of their
# own from their folders in it.
chmod 755 "$check"
trap 'rm -rf "$check"' EXIT

# The tests: a name, its build folder and ctest's name for it (or a
# program of the build, run as it is), and the moments to kill it at, each
# PROCESS[:N][+S]: once the Nth process (1st by default) whose name begins
# with PROCESS that the test started is running, and S seconds after that.
tests='
terminal_ways_out  build      terminal_ways_out  tmux:1 wraptail:1 wraptail:6
no_alternate_screen build     no_alternate_screen screen:1 wraptail:2 mosh-server:1+1
ssh_game           build      ssh_game           sshd:1 wraptail:1 wraptail:2 slow_relay:1+2
arcade_environment build      arcade_environment sshd:1 wraptail:1 wraptail:3
arcade_limits      build      arcade_limits      wraptail:3 python3:1+2 wraptail:5+2
arcade_hosts       build      arcade_hosts       haproxy:1 wraptail:2
arcade_abuse       build      arcade_abuse       wraptail:4 sshd:1+40
arcade_watch       build      arcade_watch       sshd:1 wraptail:1 wraptail:1+8
arcade_scores      build      arcade_scores      sshd:1 wraptail:1 gate:30
slow_terminal      build      slow_terminal      slow_terminal:1 wraptail:1+3
linux_console      build      linux_console      qemu-system-x86:1 qemu-system-x86:1+8
terminal_test      build      ./tests/terminal_test wraptail:1
web_page_chromium  build-web  web_page_chromium  chromium:1 chromium:1+6
web_page_firefox   build-web  web_page_firefox   firefox:1 firefox:1+6
web_page_webkit    build-web  web_page_webkit    MiniBrowser:1 WebKitWebProces:1+4
windows_console    build-windows windows_console Xvfb:1 wraptail.exe:1 wraptail.exe:4
'

# What runs of the test under check: processes bearing the mark, or naming
# its folder (the bracket keeps grep's own command line from matching).
left() {
  local pid
  for pid in $( (cd /proc && {
    grep -lzx -- "WRAPTAIL_CHECK=$mark" [0-9]*/environ
    grep -l -- "${tmp%/*}/[t]${tmp##*/t}/" [0-9]*/cmdline
  } 2> /dev/null | sed 's,/.*,,') | sort -u); do
    running "$pid" && echo "$pid"
  done
}
describe() {
  local pid
  for pid in "$@"; do
    echo "  $pid $(cat "/proc/$pid/comm" 2> /dev/null): $(tr '\0' ' ' < "/proc/$pid/cmdline" 2> /dev/null | cut -c 1-150)"
  done
}
# The number of processes whose name begins with $1 that the test has started
# so far (each seen is remembered in $check/seen-$1).
seen() {
  local pid
  for pid in $(left); do
    [[ $(cat "/proc/$pid/comm" 2> /dev/null) == "$1"* ]] && echo "$pid" >> "$check/seen-$1"
  done
  [ -e "$check/seen-$1" ] && sort -u "$check/seen-$1" | wc -l || echo 0
}
# Nothing of the test left after $1 seconds; what is left is named, then
# ended, so that the next run starts clean.
nothing_left() {
  local i pids
  for ((i = 0; i <= $1 * 20; i++)); do
    pids=$(left)
    [ -z "$pids" ] && { ok; return; }
    [ "$1" = 0 ] && break
    sleep 0.05
  done
  bad "left running $1 s after the test ended:"
  describe $pids
  kill -KILL $pids 2> /dev/null
}

# run NAME BUILD TEST [MOMENT]: starts the test with the check's mark; with a
# moment, kills it with SIGKILL there; checks what is left.
run() {
  local name=$1 build=$2 test=$3 moment=${4:-} command=() pid process n wait
  mark=$name-$RANDOM$RANDOM
  tmp=$check/tmp-$mark
  mkdir -p "$tmp"
  rm -f "$check"/seen-*
  if [[ $test == ./* ]]; then
    command=("$root/$build/${test#./}")
  else
    mapfile -d '' command < <(ctest --test-dir "$build" --show-only=json-v1 -R "^$test\$" |
      node -e 'const t = JSON.parse(require("fs").readFileSync(0)).tests[0];
               process.stdout.write(t ? t.command.join("\0") + "\0" : "")')
  fi
  case="$name${moment:+ killed at $moment}"
  if [ "${#command[@]}" = 0 ] || [ ! -x "${command[0]}" ]; then
    bad "no such test in $build (is it built?)"
    return
  fi
  (cd "$build" && exec env WRAPTAIL_CHECK="$mark" TMPDIR="$tmp" "${command[@]}" > "$check/out-$mark" 2>&1) &
  pid=$!
  if [ -z "$moment" ]; then
    wait "$pid"
    nothing_left 0
    return
  fi
  process=${moment%%[:+]*}
  n=${moment#"$process"}
  n=${n#:}
  n=${n%%+*}
  wait=0
  [[ $moment == *+* ]] && wait=${moment#*+}
  if wait_until eval '! running $pid || [ "$(seen "$process")" -ge "${n:-1}" ]' && running "$pid"; then
    sleep "$wait"
    kill -KILL "$pid"
    wait "$pid" 2> /dev/null
    nothing_left 5
  else
    bad "the test ended before that moment: $(tail -5 "$check/out-$mark")"
    wait "$pid"
  fi
}

names=" $* "
while read -r name build test moments; do
  [ -n "$name" ] && { [ $# = 0 ] || [[ $names == *" $name "* ]]; } || continue
  for moment in $moments; do run "$name" "$build" "$test" "$moment"; done
  run "$name" "$build" "$test"
done <<< "$tests"

# Stopped by ctest's timeout, which kills the test's process and those below
# it that it can find, and leaves the rest.
if [ $# = 0 ] || [[ $names == *" timeout "* ]]; then
  mark=timeout-$RANDOM$RANDOM tmp=$check/tmp-$mark case="terminal_ways_out timed out by ctest"
  mkdir -p "$tmp"
  WRAPTAIL_CHECK=$mark TMPDIR=$tmp ctest --test-dir build -R '^terminal_ways_out$' --stop-time "$(date -d '+8 seconds' +%H:%M:%S)" > "$check/out-$mark" 2>&1
  grep -q 'Timeout' "$check/out-$mark" && ok || bad "ctest did not time it out: $(tail -3 "$check/out-$mark")"
  nothing_left 5
fi

closing_line stop_check
