#!/usr/bin/env bash
# Plays the Windows build in a real Windows console: Wine's console window on
# a virtual X display. Each game runs under console_session.exe, which prints
# 50 lines first and dumps the console's lines when the game has ended. The
# keys of a game whose frames are checked are in the console's input buffer
# before the game starts, so that it takes one a frame from its first, as
# from a pipe on POSIX; one game is ended by an x typed with xdotool, once
# the game shows a frame. With the game's output redirected to a file, checks
# the exit status and that the frames are the rules' frames for the keys (with
# the Windows runtime's fruit cells). With the output on the console, in a
# buffer of 9001 rows, checks that the player's 50 lines survive x and Ctrl-C
# with the game's last frame, once, below them, and that a window too small
# is refused. Given the Windows zip, checks what it holds, the version its
# program carries, and that the program plays from the unpacked zip as the
# built one does: the build's own zip, or the one that WRAPTAIL_ZIP names
# (CI names the release's, dist/wraptail-VERSION-win64.zip, as shipped).
# Usage: windows_console_test.sh path/to/build-windows [ZIP VERSION]
set -u
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
root=$(realpath "$here/../..")
. "$here/../lib.sh"
wine_environment
wine=$root/tools/wine-run.sh
work=$(mktemp -d)
tie_to_test
xvfb=
cleanup() {
  wineserver -k 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  end_tied
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/display" 2> /dev/null &
xvfb=$!
wait_until test -s "$work/display"
export DISPLAY=:$(cat "$work/display")
# A Wine server left from an earlier test was started without this display:
# console windows opened through it get no console. End it and wait for it,
# so that every program here starts a server that has the display.
wineserver -k 2> /dev/null
wineserver -w 2> /dev/null

# The console's size for what follows, in the prefix's defaults for new
# console windows: its buffer's height, its window's columns and rows.
console_size() {
  "$wine" reg add 'HKCU\Console' /v ScreenBufferSize /t REG_DWORD /d $(($1 << 16 | 120)) /f > /dev/null 2>&1
  "$wine" reg add 'HKCU\Console' /v WindowSize /t REG_DWORD /d $(($3 << 16 | $2)) /f > /dev/null 2>&1
}
console_size 9001 120 30

# Runs the xdotool commands that follow in the console window whose title
# holds $1, once there is one.
window_named() { window=$(xdotool search --name "$1" 2> /dev/null | head -1) && [ -n "$window" ]; }
type_into() {
  local title=$1 window=
  shift
  wait_until window_named "$title" || { bad "no console window"; return 1; }
  xdotool windowfocus --sync "$window" "$@"
}

# A session in a console window of its own: session CASE OPTION... starts
# console_session.exe with the options (see console_session.cpp), straight in
# wineconsole: a cmd in between would be ended by a Ctrl-C with the console's
# contents. session_ended waits for its dump, kept as $work/CASE/dump
# without carriage returns.
# The game is a copy of the built one, or the program $game names.
session() {
  case=$1
  local dir=$work/$1 program=wraptail.exe
  shift
  mkdir -p "$dir"
  cp "$build/tests/console_session.exe" "$dir/"
  if [ -n "${game:-}" ]; then program=Z:${game//\//\\}; else cp "$build/wraptail.exe" "$dir/"; fi
  (cd "$dir" && wineconsole console_session.exe "$program" dump.txt "$@" > /dev/null 2>&1 &)
}
session_ended() {
  wait_for "$work/$case/dump.txt" ||
    { bad "the session did not end; frames written: $(grep -c Score "$work/$case/out.txt" 2> /dev/null)"; return 1; }
  tr -d '\r' < "$work/$case/dump.txt" > "$work/$case/dump"
}
# The frames the rules give for the codes $1, as the Windows program writes them.
rules_frames() { printf '%s' "$1" | "$wine" "$build/tests/script_tool.exe" frames; }
# The last of them, as the console shows it.
rules_last_frame() { rules_frames "$1" | tr -d '\r' | tail -n 20 | LC_ALL=C sed 's/^\x1b\[H\x1b\[2J//'; }

# The game with its output to a file: play CASE KEYS CODES puts KEYS in the
# console's input buffer (CODES are what the game reads of them) and checks
# the exit status and that the file holds the rules' frames for the codes.
play() {
  session "$1" "keys=$2" out=out.txt && session_ended || return 1
  [ "$(sed -n 1p "$work/$case/dump")" = "exit 0" ] && ok || bad "$(sed -n 1p "$work/$case/dump"), expected exit 0"
  rules_frames "$3" > "$work/$case/expected"
  [ -s "$work/$case/expected" ] && cmp -s "$work/$case/out.txt" "$work/$case/expected" && ok ||
    bad "the frames are not the rules' frames: $(cmp "$work/$case/out.txt" "$work/$case/expected" 2>&1)"
}

# The platform layer's own tests, with a console to clear, which they share
# with console_session as a game shares it with a shell.
case=platform
mkdir -p "$work/platform"
cp "$build/tests/platform_test.exe" "$build/tests/console_session.exe" "$work/platform/"
(cd "$work/platform" && GTEST_OUTPUT=xml:result.xml wineconsole console_session.exe platform_test.exe dump.txt > /dev/null 2>&1 &)
if wait_for "$work/platform/result.xml" '</testsuites>'; then
  grep -q 'name="DrawsOnABufferOfItsOwn[A-Za-z]*"[^>]*result="completed"' "$work/platform/result.xml" &&
    grep -q 'name="CtrlCGivesThePlayersBufferBackWithTheLastFrame"[^>]*result="completed"' "$work/platform/result.xml" &&
    ! grep -qE 'failures="[1-9]' "$work/platform/result.xml" && ok ||
    bad "$(grep -E -A3 '<testcase|<failure' "$work/platform/result.xml" | head -20)"
else
  bad "no test results"
fi

play quit ddsx ddsx
# An arrow key gives two codes, a prefix and its own; each takes a frame and
# neither steers.
play arrow 'd{up}sx' $'d\xe0Hsx'
steer=$("$wine" "$build/tests/script_tool.exe" steer 3)
play collision "$steer" "$steer"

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

# Keys after the x stay in the console's input buffer until the game ends:
# then they are dropped, so that they do not reach the shell.
rules_last_frame ddsx > "$work/last-ddsx"
session session-keys keys=ddsxmore unread=unread.txt && session_ended && one_frame_below 0 "$work/last-ddsx"
[ "$(tr -d '\r' < "$work/$case/unread.txt")" = 0 ] && ok || bad "keys left unread: $(cat "$work/$case/unread.txt")"

# A window made too small mid-game holds it with the notice from the top, its
# buffer the window's size; a key typed then is dropped; grown back, the game
# goes on, the head still on its row, and x ends it; or x ends it from the
# hold, in windows too small for all of the notice too.
for quit in "" hold-x:27x5 hold-x:18x6; do
  size=${quit#*:}
  [ -n "$quit" ] || size=30x12
  session "hold${quit:+-$size}" keys=d hold=held.txt hold-size=$size ${quit%:*} && session_ended || continue
  { echo "notice, buffer $size"; notice_in "${size%x*}" "${size#*x}"
    [ -n "$quit" ] || printf '%s\n' "w read, still held" "a frame again"; } > "$work/$case/held-expected"
  tr -d '\r' < "$work/$case/held.txt" | cmp -s - "$work/$case/held-expected" && ok ||
    bad "the hold's steps: $(cat "$work/$case/held.txt")"
  one_frame_below 0
  sed -n 10p "$work/$case/below" | grep -q O && ok || bad "the head left its row: $(cat "$work/$case/below")"
done

# Each frame is drawn over the last: read over and over while the head
# moves, the game's buffer always shows a whole frame alone, never a blank
# or part-written one.
session watch keys=d watch=watch.txt && session_ended && one_frame_below 0
[ "$(tr -d '\r' < "$work/$case/watch.txt")" = "0 of 2000 reads show no whole frame alone" ] && ok ||
  bad "$(cat "$work/$case/watch.txt")"
# A window resized while it stays big enough: the buffer follows it, and
# shows a whole frame alone.
session follow keys=d follow=follow.txt && session_ended && one_frame_below 0
printf '%s\n' "buffer 60x25, a frame alone" "buffer 120x30, a frame alone" |
  cmp -s - <(tr -d '\r' < "$work/$case/follow.txt") && ok || bad "the buffer: $(cat "$work/$case/follow.txt")"

# In a console window of its own, the game ends showing its last frame and a
# prompt, and waits for a key typed after the prompt's first half second: a
# key typed while the game plays, or 0 to 300 ms after the prompt showed,
# leaves the window open; one at 700 ms closes it. In one it shares with
# cmd, the game ends at once.
# In a window whose buffer is its size: Wine's console, redrawing a buffer
# of 9001 rows as the game gives it back, answers no one for a second or
# more, and keys could not be timed from the prompt's showing.
console_size 30 120 30
# On a loaded machine the console's own work can shift the game's half
# second from the prompt that the helper sees: a prompt seen too late to
# time a key from is tried again, and so is a key at 700 ms that did not
# close the window, up to five times; a game whose prompt took no key after
# its half second, or took one within it, fails every time.
for gap in before 0 20 100 300 700; do
  case=own-window-key-$gap
  for try in 1 2 3 4 5; do
    "$wine" "$build/tests/pipe_session.exe" "$(winpath "$build/wraptail.exe")" \
      "$(winpath "$work/$case")" own ddx "$gap"
    status=$?
    tr -d '\r' < "$work/$case" > "$work/$case.dump"
    grep -q '^the prompt was seen up to' "$work/$case.dump" ||
      { [ "$gap" = 700 ] && [ "$(tail -n 1 "$work/$case.dump")" = "closed by the second key" ]; } || break
  done
  if [ "$status" = 0 ]; then
    [ "$(sed -n 1,2p "$work/$case.dump" | tr '\n' ' ')" = "exit 0 waiting " ] && ok ||
      bad "not waiting for a key: $(sed -n 1,2p "$work/$case.dump")"
    # The last frame, whole (its walls, its score line), then the prompt.
    if [ "$gap" = 0 ]; then
      shown=$(sed -n '3,$p' "$work/$case.dump" | sed '$d')
      [ "$(grep -c '^#' <<< "$shown")" = 19 ] && [ "$(grep -c '^######################$' <<< "$shown")" = 2 ] &&
        [[ "$(tail -n 2 <<< "$shown" | head -n 1)" == Score:* ]] &&
        [ "$(tail -n 1 <<< "$shown")" = "Press any key to close this window." ] && ok ||
        bad "the window shows: $shown"
    fi
    want="closed by the second key"
    [ "$gap" = 700 ] && want="closed by the first key"
    [ "$(tail -n 1 "$work/$case.dump")" = "$want" ] && ok ||
      bad "a key at $gap: $(tail -n 1 "$work/$case.dump"), expected $want"
  else
    bad "pipe_session failed with $status: $(cat "$work/$case.dump")"
  fi
done
console_size 9001 120 30
case=cmd-window
"$wine" "$build/tests/pipe_session.exe" "$(winpath "$build/wraptail.exe")" "$(winpath "$work/cmd")" cmd ddx
status=$?
[ "$status" = 0 ] && ok || bad "exit $status under cmd, expected 0 at once"

# Key scripts, in console windows whose keyboard the game leaves alone.
case=key-scripts
bash "$here/../program/key_script_test.sh" "$wine" "$build/tests/script_tool.exe" "$build/wraptail.exe" \
  "$build/tests/pipe_session.exe" && ok || bad "key scripts failed"
# Typed on the window's keyboard once the game shows a frame: x, which ends
# the game whenever it comes, leaving a start frame below.
rules_last_frame x > "$work/last-x"
session session-typed shown=shown.txt && wait_for "$work/$case/shown.txt" &&
  type_into console_session type x && session_ended && one_frame_below 0 "$work/last-x"
# Wine's default Ctrl-C handler ends the process with status 0.
session session-ctrl-c ctrl-c && session_ended && one_frame_below 0

# A window of 80 columns by 20 rows, a row short: refused, with the message,
# and nothing drawn.
console_size 9001 80 20
if session too-small && session_ended; then
  dump=$work/$case/dump
  [ "$(sed -n 1p "$dump")" = "exit 1" ] && ok || bad "$(sed -n 1p "$dump"), expected exit 1"
  seq 50 | cmp -s - <(sed -n 3,52p "$dump") && ok || bad "the 50 lines are gone"
  sed -n '53,$p' "$dump" | tr -d '\n' | grep -q 'a console window of 80x20 is too small; the game needs 22x21' &&
    ! grep -q '^#' "$dump" && ok || bad "no message, or a frame drawn: $(sed -n '53,$p' "$dump")"
fi
# In a window of its own, the refusal (on standard error, here a file) is
# followed by the prompt, and the window stays until a key.
case=too-small-own-window
"$wine" "$build/tests/pipe_session.exe" "$(winpath "$build/wraptail.exe")" \
  "$(winpath "$work/small-own")" own ""
if [ -s "$work/small-own" ]; then
  tr -d '\r' < "$work/small-own" > "$work/small-own.dump"
  [ "$(sed -n 1,2p "$work/small-own.dump" | tr '\n' ' ')" = "exit 1 waiting " ] && ok ||
    bad "not waiting for a key: $(sed -n 1,2p "$work/small-own.dump")"
  grep -q 'a console window of 80x20 is too small; the game needs 22x21' "$work/small-own.err" &&
    grep -qx 'Press any key to close this window.' "$work/small-own.dump" &&
    ok || bad "the refusal or the prompt is missing: $(cat "$work/small-own.err" "$work/small-own.dump")"
else
  bad "no dump of the window"
fi
console_size 9001 120 30

# From a Unix shell's pipe, which Windows cannot look into, keys are read as
# from a file: a frame's byte, then the end.
case=unix-pipe
printf ddx | timeout -k 10 120 "$wine" "$build/wraptail.exe" > "$work/unix-pipe"
status=$?
[ "$status" = 0 ] && ok || bad "exit $status, expected 0"
rules_frames ddx | cmp -s - "$work/unix-pipe" && ok || bad "not the rules' frames for ddx"

# The Windows download, unpacked into an empty folder: the program, the
# licence and the guide with CRLF line ends; the program's properties show
# the project's version and the licence's copyright line; and it plays, from
# that folder, the game the built program played.
if [ -n "${2:-}" ]; then
  case=zip
  unpacked=$work/unpacked
  mkdir "$unpacked"
  zip=$(realpath "${WRAPTAIL_ZIP:-$2}")
  echo "windows_console_test: checking the zip $zip"
  if (cd "$unpacked" && unzip -q "$zip"); then
    [ "$(ls "$unpacked" | tr '\n' ' ')" = "LICENSE.txt README.txt wraptail.exe " ] && ok ||
      bad "the zip holds: $(ls "$unpacked")"
    for text in LICENSE.txt README.txt; do
      [ -s "$unpacked/$text" ] && ! grep -qv $'\r$' "$unpacked/$text" && ok || bad "$text: not CRLF line ends"
    done
    cmp -s <(tr -d '\r' < "$unpacked/LICENSE.txt") "$root/LICENSE" && ok || bad "LICENSE.txt is not the licence"
    printf '%s\n' "FileVersionNumber=$3.0" ProductName=wraptail \
      'FileDescription=wraptail, a real-time console game' "FileVersion=$3" "ProductVersion=$3" \
      "LegalCopyright=$(grep -m1 '^Copyright ' "$root/LICENSE")" > "$work/version-expected"
    "$wine" "$build/tests/version_info.exe" "$unpacked/wraptail.exe" | tr -d '\r' > "$work/version"
    cmp -s "$work/version" "$work/version-expected" && ok || bad "version information: $(cat "$work/version")"
    game=$unpacked/wraptail.exe play zip-quit ddsx ddsx
    cmp -s "$work/zip-quit/out.txt" "$work/quit/out.txt" && ok || bad "the frames differ from the built program's"
  else
    bad "cannot unpack $zip"
  fi
fi

closing_line windows_console_test
