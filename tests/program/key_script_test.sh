#!/usr/bin/env bash
# The built game playing key scripts, one key a frame, natively and under
# Wine alike: from a pipe, from a file, from a pipe that stays empty for a
# while (no key those frames; the game does not wait), and from a file that
# ends (no more keys; the game plays on). Its frames must be the rules'
# frames for the keys, with the platform's own fruit cells.
# Usage: key_script_test.sh WRAP SCRIPT_TOOL GAME [PIPE_SESSION]
#   WRAP runs a program of the platform: "env" natively, tools/wine-run.sh
#   under Wine. On Windows, PIPE_SESSION starts each game in a console of its
#   own (whose keyboard the game must leave alone), on a Windows pipe or a
#   file; Wine's console windows need an X display.
#   key_script_test.sh env build/tests/script_tool build/wraptail
set -u
. "$(dirname "$(realpath "$0")")/../lib.sh"
wrap=$1
tool=$(realpath "$2")
game=$(realpath "$3")
session=${4:+$(realpath "$4")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() { timeout -k 10 120 "$wrap" "$@"; }
# The same in the background, as its own process (not a subshell), so that
# $! is what a kill must reach, with the caller's standard input (a
# background command's is otherwise /dev/null).
run_bg() { timeout -k 10 120 "$wrap" "$@" 0<&0 & }
frames() { cat "$1" 2> /dev/null | grep -c '^Score:'; }
# Waits for file $1 to hold $2 frames.
holds_frames() { [ "$(frames "$1")" -ge "$2" ]; }
frames_in() { wait_until holds_frames "$@"; }
# Checks that the file $1 holds the rules' frames for the keys $2.
rules() {
  printf '%s' "$2" | run "$tool" frames > "$work/$case.expected"
  [ -s "$work/$case.expected" ] && cmp -s "$1" "$work/$case.expected" && ok ||
    bad "not the rules' frames: $(cmp "$1" "$work/$case.expected" 2>&1)"
}
status() { [ "$1" = 0 ] && ok || bad "status $1, expected 0"; }

# play CASE pipe|file KEYS [AFTER [STOP]]: the game with the keys on a pipe
# (written once its output holds AFTER frames, then the pipe's end) or in a
# file, its output in $work/CASE, ended from outside once that holds STOP
# frames; sets got to its exit status.
play() {
  case=$1
  local kind=$2 keys=$3 after=${4:-0} stop=${5:-0} out=$work/$1
  printf '%s' "$keys" > "$work/$case.keys"
  if [ -n "$session" ]; then
    [ "$kind" = file ] && keys=$(winpath "$work/$case.keys")
    run "$session" "$(winpath "$game")" "$(winpath "$out")" "$kind" "$keys" "$after" "$stop"
    got=$?
    return
  fi
  if [ "$kind" = file ]; then
    run_bg "$game" < "$work/$case.keys" > "$out"
  else
    # A pipe held open here for reading and writing, so the keys stay in it
    # until the game has opened it: once the game draws, it has.
    mkfifo "$work/$case.fifo"
    exec 3<> "$work/$case.fifo"
    [ "$after" = 0 ] && cat "$work/$case.keys" >&3
    run_bg "$game" < "$work/$case.fifo" > "$out"
    frames_in "$out" "$((after > 0 ? after : 1))"
    [ "$after" = 0 ] || cat "$work/$case.keys" >&3
    exec 3>&-
  fi
  local pid=$!
  if [ "$stop" != 0 ]; then frames_in "$out" "$stop"; kill "$pid"; fi
  wait "$pid"
  got=$?
}

play pipe pipe ddx
status "$got"
rules "$work/pipe" ddx

steer=$(run "$tool" steer 3 | tr -d '\r')
play file file "$steer"
status "$got"
rules "$work/file" "$steer"

# Nothing in the pipe for the first five frames or more, then ddx: each frame
# without a key plays as a frame with a key that does nothing.
play empty-pipe pipe ddx 5
status "$got"
n=$(frames "$work/empty-pipe")
[ "$n" -ge 8 ] && ok || bad "$n frames"
rules "$work/empty-pipe" "$(printf "%$((n - 3))s" '' | tr ' ' .)ddx"

# After its last key, d, the input ends: the game plays on, heading right,
# until it is ended from outside.
for kind in pipe file; do
  play "ended-$kind" "$kind" d 0 30
  [ "$(frames "$work/$case")" -ge 30 ] && ok || bad "the game stopped playing when its keys ended"
  # Its first 30 frames: those of d, 28 keys that do nothing and x, which
  # draws the 30th and ends.
  printf 'd%28sx' '' | tr ' ' . | run "$tool" frames > "$work/$case.expected"
  cmp -s <(head -c "$(wc -c < "$work/$case.expected")" "$work/$case") "$work/$case.expected" && ok ||
    bad "not the rules' frames for d and no more keys"
done

closing_line key_script_test
