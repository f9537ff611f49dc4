#!/usr/bin/env bash
# Plays the built game in real terminals (tmux panes of a fixed size) and
# checks every way out: exit status, the terminal's settings (stty -g) and the
# cursor before and after, and the pane's history: the lines it held before
# the game, then the game's last frame once, and nothing more.
# Usage: terminal_test.sh path/to/wraptail path/to/script_tool
set -u
game=$(realpath "$1")
tool=$(realpath "$2")
. "$(dirname "$(realpath "$0")")/../lib.sh"
work=$(mktemp -d)
tie_to_test
trap 'tm kill-server 2> /dev/null; end_tied; rm -rf "$work"' EXIT
tmux_server wraptail-test-$$

# Waits for the pane to show text matching a pattern.
wait_screen() { wait_until shows "$1"; }
# wait_is QUERY VALUE: waits for what QUERY (title, cursor) prints to be
# VALUE. The pane's shell sets the title after all the output before it, so
# once it shows, tmux has taken in all of that output; the cursor flag is 1
# shown, 0 hidden.
wait_is() {
  local query=$1 want=$2
  wait_until eval '[ "$($query)" = "$want" ]'
}

# The pane runs a non-interactive sh, which restores nothing by itself: any
# settings it finds after the game are the game's doing. What the shell says
# (of jobs stopped or killed) goes to a file, so the pane shows only the 50
# lines and what the game wrote. Its traps keep it
# alive through the keyboard's signals, and reset to default in the game.
# A case's body calls run to start the game, which records its pid (whole:
# written aside, then renamed), and save (tests/lib.sh) to record the
# terminal's settings.
printf '%s\n' "$pane_save" > "$work/pane.sh"
cat >> "$work/pane.sh" <<'SH'
dir=$1
game=$2
trap : INT QUIT
ulimit -c 0
run() { sh -c 'echo $$ > "$1/pid.new"; mv "$1/pid.new" "$1/pid"; exec "$2" 2> "$1/errors"' sh "$dir" "$game"; }
seq 50
save before
. "$dir/body.sh"
echo $? > "$dir/status"
save after
SH

# Starts a case in its own pane, of 60 columns by 22 rows unless columns and
# rows are given; the body is shell code run in the pane, after 50 numbered
# lines.
start() {
  case=$1
  mkdir -p "$work/$case"
  printf '%s\n' "$2" > "$work/$case/body.sh"
  tm new-session -d -s "$case" -x "${4:-60}" -y "${5:-22}" "sh $work/pane.sh $work/$case $game 2> $work/$case/shell; sleep 600"
  wait_for "$work/$case/pid" && { [ "${3:-}" = unseen ] || wait_screen 'Score:0'; } ||
    { bad "the game did not start"; return 1; }
}

# Checks the history: the 50 lines, then with "frame" exactly one whole frame
# (the one in file $2, if given) and nothing after it, or with "no-frame"
# nothing at all.
kept() {
  local h=$work/$case/history
  history > "$h"
  seq 50 | cmp -s - <(head -50 "$h") && ok || { bad "the lines before the game are gone: $(head -3 "$h")"; return; }
  if [ "$1" = no-frame ]; then
    [ "$(wc -l < "$h")" = 50 ] && ok || bad "more than the 50 lines: $(sed -n 51,53p "$h")"
    return
  fi
  sed -n '51,$p' "$h" | one_whole_frame && ok ||
    { bad "not one whole frame below the 50 lines: $(sed -n '51,$p' "$h")"; return; }
  [ -z "${2:-}" ] || { sed -n '51,$p' "$h" | cmp -s - "$2"; } && ok ||
    bad "the frame left is not the last one drawn: $(sed -n '51,$p' "$h")"
}

moved() { wait_until away; }

finish() { # expected status, then what kept checks in the history
  local dir=$work/$case
  if ! wait_for "$dir/after" || ! wait_is title after; then bad "the game did not end"; return; fi
  [ "$(cat "$dir/status")" = "$1" ] && ok || bad "status $(cat "$dir/status"), expected $1"
  cmp -s "$dir/before" "$dir/after" && ok || bad "stty -g before $(cat "$dir/before") after $(cat "$dir/after")"
  [ "$(cursor)" = 1 ] && ok || bad "the cursor is left hidden"
  if [ "$1" = 1 ]; then
    grep -qx "$message" "$dir/errors" && ok || bad "not the message expected: $(cat "$dir/errors")"
  else
    [ ! -s "$dir/errors" ] && ok || bad "the game wrote to standard error: $(cat "$dir/errors")"
  fi
  shift
  kept "$@"
  tm kill-session -t "$case"
}

# A game that runs until stopped from outside, with the head set moving.
playing() {
  start "$1" run || return 1
  [ "$(cursor)" = 0 ] && ok || bad "the cursor shows while playing"
  tm send-keys -t "$case" d
  moved && ok || bad "d did not move the head: $(row8)"
}

playing quit-x && tm send-keys -t "$case" x && finish 0 frame

start collision run && tm send-keys -t "$case" -l "$("$tool" steer 3)" && finish 0 frame

# Keys from a file, frames to the pane: the frame left is the rules' last one.
n=0
for keys in ddwwaasx "$("$tool" steer 3)"; do
  n=$((n + 1))
  printf '%s' "$keys" > "$work/keys-$n"
  "$tool" frames < "$work/keys-$n" | tail -n 20 | LC_ALL=C sed 's/^\x1b\[H\x1b\[2J//' > "$work/last-$n"
  start "keys-file-$n" "run < $work/keys-$n" unseen && finish 0 frame "$work/last-$n"
done

# Too small a terminal is refused before anything changes; the smallest plays.
message='wraptail: a terminal of [0-9]*x[0-9]* is too small; the game needs 22x21 (columns x rows)'
for size in 80x15 21x30 80x20; do
  start "small-$size" run unseen "${size%x*}" "${size#*x}" && finish 1 no-frame
done
start smallest run "" 22 21 && tm send-keys -t "$case" x && finish 0 frame

# The screen holds one whole frame at its top and nothing else.
frame_alone() { screen | drop_blank_tail | one_whole_frame; }
held() { wait_screen '^Terminal too small:$' && screen | grep -qx "$1\."; }
# Grown mid-game, the terminal shows the frame alone. Made too small, it shows
# the notice; grown back, the frame alone, and the head moves on; made too
# small again, x ends the game from the hold as in play.
if playing resize; then
  tm resize-window -t "$case" -x 100 -y 40
  wait_until frame_alone && ok || bad "not a frame alone once grown: $(screen)"
  tm resize-window -t "$case" -x 30 -y 12
  held 30x12 && ok || bad "no notice: $(screen)"
  tm resize-window -t "$case" -x 70 -y 25
  wait_until frame_alone && ok || bad "not a frame alone after the hold: $(screen)"
  moved && ok || bad "the head does not move after the hold"
  tm resize-window -t "$case" -x 40 -y 15
  held 40x15 && tm send-keys -t "$case" x && finish 0 frame
fi
# Each frame is drawn over the last in place: however often the pane is read
# while the head moves, it shows a whole board, never a blank or half-drawn
# one. The reads are taken first, as fast as tmux answers, and checked after.
if playing in-place; then
  reads=400
  for i in $(seq $reads); do tm capture-pane -p -t "$case" > "$work/$case/read-$i"; done
  whole=0
  for i in $(seq $reads); do drop_blank_tail < "$work/$case/read-$i" | one_whole_frame && whole=$((whole + 1)); done
  echo "in-place: $whole of $reads reads of the pane show a whole board"
  [ "$whole" = "$reads" ] && ok || bad "$((reads - whole)) of $reads reads show no whole board"
  tm send-keys -t "$case" x && finish 0 frame
fi
# In a terminal too small for all of the notice, it is read from the top-left
# corner down: each line cut to the columns, none wrapped, none scrolled away.
for size in 27x5 18x6 22x3; do
  if playing "notice-$size"; then
    tm resize-window -t "$case" -x "${size%x*}" -y "${size#*x}"
    notice_in "${size%x*}" "${size#*x}" > "$work/$case/notice"
    wait_until eval 'screen | drop_blank_tail | cmp -s - "$work/$case/notice"' && ok ||
      bad "not the notice from the top: $(screen)"
    tm resize-window -t "$case" -x 60 -y 22
    wait_until frame_alone && ok || bad "not a frame alone after the hold: $(screen)"
    tm send-keys -t "$case" x && finish 0 frame
  fi
done
# Held, the game ends by Ctrl-C and by a hang-up as in play.
if playing held-ctrl-c; then
  tm resize-window -t "$case" -x 40 -y 15
  held 40x15 && tm send-keys -t "$case" C-c && finish 130 frame
fi
if playing held-hup; then
  tm resize-window -t "$case" -x 40 -y 15
  held 40x15 && kill -HUP "$(cat "$work/$case/pid")" && finish 129 frame
fi

# Made too small while stopped, where no SIGWINCH reaches it, the game holds
# once back in the foreground; stopped while held, it shows the notice again
# after fg. Job control needs set -m in this non-interactive shell.
stops='set -m
run
save during
while [ ! -e "$dir/fg" ]; do sleep 0.05; done
rm "$dir/fg"
fg > /dev/null
save during-2
while [ ! -e "$dir/fg" ]; do sleep 0.05; done
fg > /dev/null'
if start stopped-resize "$stops"; then
  tm send-keys -t "$case" C-z
  if wait_for "$work/$case/during" && wait_is title during; then
    tm resize-window -t "$case" -x 40 -y 15
    touch "$work/$case/fg"
    held 40x15 && ok || bad "no hold after fg: $(screen)"
    tm send-keys -t "$case" C-z
    if wait_for "$work/$case/during-2" && wait_is title during-2; then
      touch "$work/$case/fg"
      held 40x15 && ok || bad "no notice after the second fg: $(screen)"
      tm send-keys -t "$case" x
      finish 0 frame
    else
      bad "Ctrl-Z did not stop the held game"
    fi
  else
    bad "Ctrl-Z did not stop the game"
  fi
fi

playing ctrl-c && tm send-keys -t "$case" C-c && finish 130 frame

playing ctrl-backslash && tm send-keys -t "$case" 'C-\' && finish 131 frame

for sig in TERM:143 HUP:129; do
  playing "sig${sig%:*}" && kill -"${sig%:*}" "$(cat "$work/$case/pid")" && finish "${sig#*:}" frame
done

# Standard output closed under the game: it dies of SIGPIPE.
start pipe-closed '{ run; echo $? > "$dir/piped"; } | head -c 3000 > /dev/null; (exit "$(cat "$dir/piped")")' unseen &&
  finish 141 no-frame

# Frames that cannot be written, keys from the terminal: the game stops at
# once, says so, and leaves the terminal's settings as found.
# (/dev/full is Linux's.)
message="wraptail: cannot write the game's output: No space left on device"
if [ -e /dev/full ]; then start full 'run > /dev/full' unseen && finish 1 no-frame; fi

# Keys from the terminal, frames to a file: key mode without any marks.
clean_file() { # the file holds frames and clear sequences, nothing else
  [ -s "$1" ] && ! LC_ALL=C sed 's/\x1b\[H\x1b\[2J//g' "$1" | LC_ALL=C grep -q $'\x1b' && ok ||
    bad "$1 is empty or holds terminal marks"
}
# A whole frame in the file means the terminal is in key mode by then.
if start to-file 'run > "$dir/frames"' unseen && wait_until grep -q '^Score:0' "$work/to-file/frames"; then
  tm send-keys -t "$case" d
  wait_until grep -q '^#           O' "$work/to-file/frames"
  tm send-keys -t "$case" x
  finish 0 no-frame
  clean_file "$work/to-file/frames"
  grep -q '^#           O' "$work/to-file/frames" && ok || bad "d did not steer"
fi
# Neither stream a terminal: nothing to set up, nothing said about it.
if start no-terminal 'run < /dev/null > "$dir/frames"' unseen &&
  wait_until grep -q '^Score:0' "$work/no-terminal/frames"; then
  kill -TERM "$(cat "$work/$case/pid")"
  finish 143 no-frame
  clean_file "$work/no-terminal/frames"
fi

# Ctrl-Z, bg, fg: stopped, the terminal is the shell's as found; in the
# background the game leaves it alone, however many frames it plays there;
# back in the foreground keys steer again without Enter. Job control needs
# set -m in this non-interactive shell.
suspend='set -m
run
echo $? > "$dir/stopped"
save during
while [ ! -e "$dir/bg" ]; do sleep 0.05; done
bg > /dev/null
touch "$dir/in-bg-since"
while [ ! -e "$dir/played" ]; do sleep 0.05; done
save in-bg
while [ ! -e "$dir/fg" ]; do sleep 0.05; done
fg > /dev/null'
if start suspend "$suspend"; then
  tm send-keys -t "$case" C-z
  if wait_for "$work/$case/during" && wait_is title during; then
    [ "$(cat "$work/$case/stopped")" = 148 ] && ok || bad "status on stop $(cat "$work/$case/stopped")"
    cmp -s "$work/$case/before" "$work/$case/during" && ok || bad "settings while stopped differ"
    [ "$(cursor)" = 1 ] && ok || bad "the cursor is hidden while stopped"
    screen | grep -qx 50 && ! screen | grep -q '^#' && ok || bad "the shell's screen is not back: $(screen)"
    touch "$work/$case/bg"
    wait_for "$work/$case/in-bg-since" || bad "bg did not run"
    # Each frame's pause is one sleep: 30 of them are 30 frames played.
    switches() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$(cat "$work/$case/pid")/status"; }
    if [ -r "/proc/$(cat "$work/$case/pid")/status" ]; then
      since=$(switches)
      wait_until eval '[ "$(switches)" -ge $((since + 30)) ]' || bad "the game did not play in the background"
    fi
    touch "$work/$case/played"
    wait_for "$work/$case/in-bg" || bad "the shell did not go on after bg"
    cmp -s "$work/$case/before" "$work/$case/in-bg" && ok || bad "the game in the background took the terminal"
    touch "$work/$case/fg"
    wait_is cursor 0 && ok || bad "the cursor shows after fg"
    tm send-keys -t "$case" s
    moved && ok || bad "s after fg did not move the head"
    tm send-keys -t "$case" x
    finish 0 frame
  else
    bad "Ctrl-Z did not stop the game"
  fi
fi

closing_line terminal_test
