#!/usr/bin/env bash
# Plays the Windows build in a real Windows console: Wine's console window on
# a virtual X display, keys typed into it with xdotool. With the game's output
# redirected to a file, checks the exit status and that the frames are the
# rules' frames for the typed keys (with the Windows runtime's fruit cells),
# after any still start frames shown before the first key. With the output on
# the console, in a buffer of 9001 rows, checks that the player's 50 lines
# survive x and Ctrl-C with the game's last frame, once, below them, and that
# a window too small is refused.
# Usage: windows_console_test.sh path/to/build-windows
set -u
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
. "$here/frame_checks.sh"
work=$(mktemp -d)
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/wraptail-wine-$(id -u)}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb=
cleanup() {
  wineserver -k 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/display" 2> /dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(cat "$work/display")

# The console's size for what follows, in the prefix's defaults for new
# console windows: its buffer's height, its window's columns and rows.
console_size() {
  "$here/wine-run.sh" reg add 'HKCU\Console' /v ScreenBufferSize /t REG_DWORD /d $(($1 << 16 | 120)) /f > /dev/null 2>&1
  "$here/wine-run.sh" reg add 'HKCU\Console' /v WindowSize /t REG_DWORD /d $(($3 << 16 | $2)) /f > /dev/null 2>&1
}
console_size 9001 120 30

passed=0
failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAIL [$case]: $*"; }
wait_for() { # a file with something in it, up to $2 seconds
  for _ in $(seq $(($2 * 20))); do [ -s "$1" ] && return 0; sleep 0.05; done
  return 1
}

# Waits for the console window whose title holds $1, waits $2 seconds more,
# then runs the xdotool commands that follow in it.
type_into() {
  local title=$1 settle=$2 window=
  shift 2
  for _ in $(seq 100); do
    window=$(xdotool search --name "$title" 2> /dev/null | head -1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { bad "no console window"; return 1; }
  sleep "$settle"
  xdotool windowfocus --sync "$window" "$@"
}

# The game in a console window: play CASE CODES [XDOTOOL-COMMANDS...] types
# the codes (or runs the xdotool commands, which must yield those codes) once
# the game is drawing.
play() {
  case=$1
  local keys=$2 dir=$work/$1
  shift 2
  local typing=("$@")
  [ ${#typing[@]} -gt 0 ] || typing=(type --delay 5 "$keys")
  mkdir -p "$dir"
  cp "$build/wraptail.exe" "$dir/"
  printf 'wraptail.exe > out.txt\r\necho %%errorlevel%% > status.txt\r\n' > "$dir/run.bat"
  (cd "$dir" && wineconsole cmd /c run.bat > /dev/null 2>&1 &)
  wait_for "$dir/out.txt" 60 || { bad "no frames"; return 1; }
  type_into cmd.exe 0.3 "${typing[@]}" || return 1 # a few still frames first
  wait_for "$dir/status.txt" 30 || { bad "the game did not end"; return 1; }
  [ "$(tr -d ' \r\n' < "$dir/status.txt")" = 0 ] && ok || bad "exit status $(cat "$dir/status.txt")"
  printf '%s' "$keys" | "$here/wine-run.sh" "$build/tests/script_tool.exe" frames > "$dir/expected.txt"
  python3 - "$dir/out.txt" "$dir/expected.txt" <<'PY' && ok || bad "the frames are not the rules' frames"
import sys
clear = b"\x1b[H\x1b[2J"
got, want = (open(p, "rb").read().split(clear) for p in sys.argv[1:3])
if got[0] or want[0] or len(want) < 3:
    sys.exit("text before the first frame, or no frames expected")
got, want = got[1:], want[1:]
start = want[0]
still = 0
while still < len(got) and got[still] == start:
    still += 1
rest = want[1:]
if still == 0 or got[still:] != rest:
    sys.exit(f"{still} still frames, then {len(got) - still} frames; expected {len(rest)} after them")
PY
}

# The platform layer's own tests, with a console to clear.
case=platform
mkdir -p "$work/platform"
cp "$build/tests/platform_test.exe" "$work/platform/"
(cd "$work/platform" && wineconsole platform_test.exe --gtest_output=xml:result.xml > /dev/null 2>&1)
if wait_for "$work/platform/result.xml" 60; then
  grep -q 'name="DrawsOnABufferOfItsOwn[A-Za-z]*"[^>]*result="completed"' "$work/platform/result.xml" &&
    grep -q 'name="CtrlCGivesThePlayersBufferBackWithTheLastFrame"[^>]*result="completed"' "$work/platform/result.xml" &&
    ! grep -qE 'failures="[1-9]' "$work/platform/result.xml" && ok ||
    bad "$(grep -E '<testcase|failure' "$work/platform/result.xml" | head -8)"
else
  bad "no test results"
fi

play quit "ddsx"
# An arrow key gives two codes, a prefix and its own; each takes a frame and
# neither steers.
play arrow $'d\xe0Hsx' key --delay 3 d Up s x
play collision "$("$here/wine-run.sh" "$build/tests/script_tool.exe" steer 3)"

# A player's session in one console window (console_session.exe, started
# straight in wineconsole: a cmd in between would be ended by the Ctrl-C with
# the console's contents): 50 lines, then the game, ended by typed keys or by
# Ctrl-C; then the console's lines as the player sees them, in dump.txt.
# session CASE KEYS|ctrl-c
session() {
  case=$1
  local dir=$work/$1
  mkdir -p "$dir"
  cp "$build/wraptail.exe" "$build/tests/console_session.exe" "$dir/"
  local how=
  [ "$2" = ctrl-c ] && how=ctrl-c
  (cd "$dir" && wineconsole console_session.exe wraptail.exe dump.txt $how > /dev/null 2>&1 &)
  if [ "$2" != ctrl-c ] && [ -n "$2" ]; then
    type_into console_session 1.5 type --delay 5 "$2" || return 1 # the game is drawing by now
  fi
  wait_for "$dir/dump.txt" 60 || { bad "the session did not end"; return 1; }
  tr -d '\r' < "$dir/dump.txt" > "$dir/dump"
}
# The dump: exit status $1, 9001 rows, the 50 lines, then exactly one whole
# frame, equal to file $2 if given.
one_frame_below() {
  local dump=$work/$case/dump
  [ "$(sed -n 1p "$dump")" = "exit $1" ] && ok || bad "$(sed -n 1p "$dump"), expected exit $1"
  [ "$(sed -n 2p "$dump")" = "rows 9001" ] && ok || bad "not a 9001-row buffer: $(sed -n 2p "$dump")"
  seq 50 | cmp -s - <(sed -n 3,52p "$dump") && ok || bad "the 50 lines are gone: $(sed -n 3,5p "$dump")"
  sed -n '53,$p' "$dump" | drop_blank_tail > "$work/$case/below"
  one_whole_frame < "$work/$case/below" && ok || { bad "not one whole frame below the lines: $(cat "$work/$case/below")"; return; }
  [ -z "${2:-}" ] || { sed 's/ *$//' "$2" | cmp -s - "$work/$case/below"; } && ok ||
    bad "the frame below is not the last one drawn: $(cat "$work/$case/below")"
}

printf 'ddsx' | "$here/wine-run.sh" "$build/tests/script_tool.exe" frames | tr -d '\r' |
  tail -n 20 | LC_ALL=C sed 's/^\x1b\[H\x1b\[2J//' > "$work/last-ddsx"
session session-x ddsx && one_frame_below 0 "$work/last-ddsx"
# Wine's default Ctrl-C handler ends the process with status 0.
session session-ctrl-c ctrl-c && one_frame_below 0

# A window of 80 columns by 20 rows, a row short: refused, with the message,
# and nothing drawn.
console_size 9001 80 20
if session too-small ''; then
  dump=$work/$case/dump
  [ "$(sed -n 1p "$dump")" = "exit 1" ] && ok || bad "$(sed -n 1p "$dump"), expected exit 1"
  seq 50 | cmp -s - <(sed -n 3,52p "$dump") && ok || bad "the 50 lines are gone"
  sed -n '53,$p' "$dump" | tr -d '\n' | grep -q 'a console window of 80x20 is too small; the game needs 22x21' &&
    ! grep -q '^#' "$dump" && ok || bad "no message, or a frame drawn: $(sed -n '53,$p' "$dump")"
fi
console_size 9001 120 30

echo "windows_console_test: $passed passed, $failed failed"
[ "$failed" = 0 ]
