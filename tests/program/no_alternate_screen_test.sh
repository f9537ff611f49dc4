#!/usr/bin/env bash
# The built game in real terminals that have no alternate screen, read back
# from a tmux pane: GNU screen as it comes (no configuration, where its
# alternate screen is off) and a mosh session on 127.0.0.1 (mosh-server
# and mosh-client, which has none). After x, Ctrl-C and Ctrl-\ the screen
# shows the last frame once, whole, its walls at the left edge, and the
# shell's line below it; the head moved while the game was played.
# Usage: no_alternate_screen_test.sh path/to/wraptail
set -u
game=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/../lib.sh"
work=$(mktemp -d)
tie_to_test
trap 'tm kill-server 2> /dev/null; end_tied; rm -rf "$work"' EXIT
export LANG=C.UTF-8 # mosh takes nothing else
# GNU screen's sockets in a folder of the test's own.
export SCREENDIR=$work/screens
mkdir -m 700 "$SCREENDIR"
tmux_server wraptail-noalt-$$

# The shell inside: the game, then its status on the line after it. Its
# trap keeps it alive through the keyboard's signals, and resets to default
# in the game.
printf '%s\n' "trap : INT QUIT" "\"$game\"; echo \"status \$?\"; exec sleep 600" > "$work/inside.sh"

# The pane shows one whole frame at its top, the walls at the left edge,
# then the shell's lines (what it says of a signal, the status), and no
# other wall.
frame_then() {
  local text
  text=$(screen)
  printf '%s\n' "$text" | head -20 | one_whole_frame &&
    printf '%s\n' "$text" | sed -n 21,22p | grep -qx "status $1" &&
    [ "$(printf '%s\n' "$text" | grep -c '#######')" = 2 ]
}

# play NAME COMMAND KEY STATUS: the game started in a pane of 60x24 by
# COMMAND (which runs inside.sh), the head set moving, KEY to end it.
play() {
  case=$1
  tm new-session -d -s "$case" -x 60 -y 24 "$2"
  wait_until shows 'Score:0' || { bad "the game did not start: $(screen)"; return; }
  tm send-keys -t "$case" d
  wait_until away && ok || bad "d did not move the head: $(row8)"
  tm send-keys -t "$case" "$3"
  wait_until frame_then "$4" && ok || bad "not the last frame once, at the left edge: $(screen)"
  tm kill-session -t "$case"
}

# GNU screen with no configuration at all.
play screen-x "screen -c /dev/null -S wraptail-$$-x sh $work/inside.sh" x 0
play screen-c "screen -c /dev/null -S wraptail-$$-c sh $work/inside.sh" C-c 130
play screen-q "screen -c /dev/null -S wraptail-$$-q sh $work/inside.sh" 'C-\' 131

# mosh: a server for each game, its key and port from what it says as it
# starts, the client in the pane, with no prediction of its own drawn.
for way in "x 0" "C-c 130"; do
  read -r key status <<< "$way"
  mosh-server new -i 127.0.0.1 -p 60000:60999 -- sh "$work/inside.sh" > "$work/mosh-$key" 2>&1
  read -r port secret < <(sed -n 's/^MOSH CONNECT \([0-9]*\) \([^ ]*\).*/\1 \2/p' "$work/mosh-$key")
  [ -n "${secret:-}" ] || { bad "mosh-server did not start: $(cat "$work/mosh-$key")"; continue; }
  play "mosh-$key" "env MOSH_KEY=$secret MOSH_PREDICTION_DISPLAY=never mosh-client 127.0.0.1 $port" "$key" "$status"
done

closing_line no_alternate_screen_test
