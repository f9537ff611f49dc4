#!/usr/bin/env bash
# Plays the Windows build in a real Windows console: Wine's console window on
# a virtual X display, keys typed into it with xdotool, the frames recorded by
# redirecting the game's output to a file. Checks the exit status and that the
# frames are the rules' frames for the typed keys (with the Windows runtime's
# fruit cells), after any still start frames shown before the first key.
# Usage: windows_console_test.sh path/to/build-windows
set -u
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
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

passed=0
failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAIL [$case]: $*"; }
wait_for() { # a file with something in it, up to $2 seconds
  for _ in $(seq $(($2 * 20))); do [ -s "$1" ] && return 0; sleep 0.05; done
  return 1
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
  local window=
  for _ in $(seq 100); do
    window=$(xdotool search --name 'cmd.exe' 2> /dev/null | head -1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { bad "no console window"; return 1; }
  sleep 0.3 # a few still frames first
  xdotool windowfocus --sync "$window" "${typing[@]}"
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
  grep -q 'name="ClearsTheWholeConsole[A-Za-z]*"[^>]*result="completed"' "$work/platform/result.xml" &&
    grep -q 'name="CtrlCGivesTheCursorBack"[^>]*result="completed"' "$work/platform/result.xml" &&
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

echo "windows_console_test: $passed passed, $failed failed"
[ "$failed" = 0 ]
