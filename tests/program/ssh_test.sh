#!/usr/bin/env bash
# Plays the built game over ssh, as on a remote machine: an OpenSSH server of
# the test's own on 127.0.0.1, with a host key and a user key made here, and
# a client in a tmux pane that runs the game on it (ssh -t), keys typed into
# the pane. Checks that every read of the pane shows a whole frame, that x
# ends the game with status 0 and leaves the pane's history as a local game
# does (the lines before, then the last frame once), and that a client killed
# mid-game ends the game on the server as a hang-up within a few seconds. It
# prints what a frame costs on the loopback: bytes and TCP segments per frame
# from the server's socket counters over five seconds of play. Then the game
# over a link slower than its frames come (slow_relay: 4 kB/s, 50 ms each
# way), played in a terminal of the test's own (slow_terminal): after ten
# seconds of play, keys still show within a second or so, x ends it within
# seconds, and the head keeps its pace.
# Usage: ssh_test.sh path/to/wraptail path/to/slow_terminal path/to/slow_relay
set -u
here=$(dirname "$(realpath "$0")")
. "$here/../lib.sh"
work=$(mktemp -d)
tie_to_test
# The tmux server, sshd and the games it runs all end with end_tied.
trap 'end_tied; rm -rf "$work"' EXIT
tmux_server wraptail-ssh-$$
# The game under a name of this test's own, so that its processes on the
# server are told from those of other tests running beside it.
cp "$(realpath "$1")" "$work/wraptail"
game=$work/wraptail

ssh_server "$work" || { bad "the ssh server did not start: $(tail -3 "$work/sshd.log")"; closing_line ssh_test; exit; }
port=$ssh_port

# The pane: 50 numbered lines, the terminal's settings saved (save, from
# tests/lib.sh), the game over ssh (the client's command line names the
# port, for a kill to find it), its status and the settings saved again.
printf '%s\n' "$pane_save" > "$work/pane.sh"
cat >> "$work/pane.sh" << SH
dir=$work
seq 50
save before
ssh -t -p $port -i $work/user_key -o BatchMode=yes -o StrictHostKeyChecking=no \\
  -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR $(id -un)@127.0.0.1 $game
echo \$? > "$work/status"
save after
SH

titled() { [ "$(title)" = "$1" ]; }

start() {
  case=$1
  rm -f "$work/status" "$work/before" "$work/after"
  tm new-session -d -s "$case" -x 60 -y 22 "sh $work/pane.sh 2> $work/$case.shell; sleep 600"
  wait_until shows 'Score:0' || { bad "no game over ssh: $(cat "$work/$case.shell")"; return 1; }
}

# Played to x: whole frames while the head moves, the client's status 0, its
# terminal's settings and history as a local game leaves them.
if start quit; then
  tm send-keys -t "$case" d
  wait_until away && ok || bad "d did not move the head: $(row8)"
  # What a frame costs on the wire: the server's counters for the session's
  # connection over five seconds of play.
  counters() { ss -Htin "sport = :$port" | tr ' ' '\n' | sed -n "s/^$1://p" | head -1; }
  bytes=$(counters bytes_sent) segments=$(counters segs_out) since=$(date +%s%N)
  for i in $(seq 100); do screen > "$work/read-$i"; done
  sleep 5
  bytes=$(($(counters bytes_sent) - bytes)) segments=$(($(counters segs_out) - segments))
  seconds=$((($(date +%s%N) - since) / 1000000))
  whole=0
  for i in $(seq 100); do drop_blank_tail < "$work/read-$i" | one_whole_frame && whole=$((whole + 1)); done
  [ "$whole" = 100 ] && ok || bad "$((100 - whole)) of 100 reads of the pane show no whole board: $(for i in $(seq 100); do drop_blank_tail < "$work/read-$i" | one_whole_frame || { cat "$work/read-$i"; break; }; done)"
  tm send-keys -t "$case" x
  if wait_for "$work/after" && wait_until titled after; then
    [ "$(cat "$work/status")" = 0 ] && ok || bad "ssh ended with status $(cat "$work/status")"
    cmp -s "$work/before" "$work/after" && ok || bad "the client's terminal settings differ"
    history > "$work/history"
    seq 50 | cmp -s - <(head -50 "$work/history") && ok || bad "the lines before the game are gone"
    sed -n '51,$p' "$work/history" | one_whole_frame && ok ||
      bad "not one whole frame below the 50 lines: $(sed -n '51,$p' "$work/history")"
  else
    bad "x did not end the game over ssh"
  fi
  wait_until eval '[ "$(games)" = 0 ]' && ok || bad "the game still runs on the server after x"
  # Frames at the game's pace: one a pause of 10 ms, a little more.
  frames=$((seconds * 1000 / 10500))
  echo "ssh_test: over ${seconds} ms of play, the server sent $bytes bytes in $segments TCP segments:" \
    "about $((bytes / frames)) bytes and $((segments * 100 / frames))/100 segments a frame, for" \
    "the $(wc -c < <(sed -n '51,$p' "$work/history")) bytes of a frame's text"
  tm kill-session -t "$case"
fi

# The client killed mid-game: the server hangs the session up, and the game
# ends within a few seconds, none left running.
if start killed; then
  tm send-keys -t "$case" d
  wait_until away
  [ "$(games)" = 1 ] && ok || bad "$(games) games on the server"
  killed=$(date +%s%N)
  pkill -KILL -f "^ssh -t -p $port "
  wait_until eval '[ "$(games)" = 0 ]' && ok || bad "the game still runs on the server"
  ended=$((($(date +%s%N) - killed) / 1000000))
  echo "ssh_test: the game ended on the server $ended ms after its client was killed"
  [ "$ended" -lt 10000 ] && ok || bad "the game took $ended ms to end"
  tm kill-session -t "$case"
fi

# The slow link: the game over ssh through a relay of the test's own.
case=slow
. "$here/slow_checks.sh"
"$3" "$work/relay.port" "$port" 4000 50 &
tied $!
if wait_for "$work/relay.port"; then
  figures=$("$2" 0 1 6 10 -- "${ssh_client[@]}" -tt -p "$(cat "$work/relay.port")" \
    "$(id -un)@127.0.0.1" "$game")
  echo "$figures"
  slow_frames "ssh over 4 kB/s, 50 ms each way" "$figures"
else
  bad "the relay did not start"
fi

closing_line ssh_test
