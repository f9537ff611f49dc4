#!/usr/bin/env bash
# The arcade's limits, as players meet them: its sshd with the shipped
# configuration on 127.0.0.1, with the test's small limits on games (3 at
# once, 2 from one address, 12 s with no key), and clients with no key in
# tmux panes, each from an address of its own on the loopback where it
# needs one. The player over a limit reads why on the screen, and the
# connection closes; a game with no key ends with a line that says so, and
# one with keys plays on; keys pasted far ahead of the game are dropped but
# the few it may have waiting; each game runs under bounds on its memory and
# processes. Then a flood: 500 connections from 127.0.0.2 and up, left
# half-way through their login, and a new player from 127.0.0.1 still plays
# within 2 s, under the shipped bounds on such connections. Needs root.
# Usage: limits_test.sh path/to/wraptail
set -u
. "$(dirname "$(realpath "$0")")/lib.sh"
idle=12
arcade_start limits "$1" WRAPTAIL_ARCADE_GAMES=3 WRAPTAIL_ARCADE_PER_ADDRESS=2 WRAPTAIL_ARCADE_IDLE=$idle

# Games at once, and from one address: two from 127.0.0.1, the third from
# there refused; one from 127.0.0.2, then one from 127.0.0.3 refused, the
# arcade being full.
for pane in first second; do
  player_in_pane "$pane" -- -t
  wait_until playing || bad "no game: $(screen)"
done
player_in_pane third -- -t
told third "wraptail: too many games from your address; try again when one ends." && ok ||
  bad "a third game from one address: $(screen)"
player_in_pane other -- -t -b 127.0.0.2
wait_until playing && ok || bad "no game from another address: $(screen)"
player_in_pane full -- -t -b 127.0.0.3
told full "wraptail: the arcade is full; try again in a minute." && ok || bad "a fourth game: $(screen)"
[ "$(games)" = 3 ] && ok || bad "$(games) games, not 3"
# The places' files: those of the games, and the files that show them to
# watchers, none of the refused.
places() { ls "$arcade/run" | sort | tr '\n' ' '; }
[ "$(places)" = "from-127.0.0.1-0 from-127.0.0.1-1 from-127.0.0.2-0 game-0 game-1 game-2 shown-0 shown-0.about \
shown-1 shown-1.about shown-2 shown-2.about " ] && ok || bad "the places' files: $(places)"
# A gate killed outright leaves its files; the next gate to start removes
# them.
kill -KILL "$(gate_of "$(pgrep -f "^$game\$" | while read -r pid; do
  tr '\0' '\n' < "/proc/$(gate_of "$pid")/environ" | grep -q '^SSH_CONNECTION=127.0.0.2 ' && echo "$pid"
done)")"
for pane in first second other; do tm kill-session -t "$pane"; done
wait_until no_games || bad "the games went on after their clients had gone"

# A game with no key ends after the idle time; one with a key every second
# plays on.
player_in_pane still -- -t
wait_until playing
[ "$(places)" = "from-127.0.0.1-0 game-0 shown-0 shown-0.about " ] && ok ||
  bad "the places' files after a gate was killed: $(places)"
# The gate's idle clock starts after the gate does, so a game ended at the
# idle time reads as that or a little more, timed from the gate's start.
# Both times are since boot, in ms: the process's start from /proc (in clock
# ticks), the end from /proc/uptime.
gate=$(gate_of "$(game_pid)")
started=$(($(awk '{ sub(/.*\) /, ""); print $20 }' "/proc/$gate/stat") * 1000 / $(getconf CLK_TCK)))
since_boot() { local up _; read -r up _ < /proc/uptime; echo $((10#${up/./} * 10)); }
player_in_pane steered -- -t
wait_until playing
keys() { while :; do tm send-keys -t steered d; sleep 1; done; }
keys &
keyer=$!
tied $keyer # a subshell: the environment it shows is the test's, without the mark
if told still "wraptail: no key for $idle seconds; the game has ended."; then
  after=$(($(since_boot) - started))
  echo "limits_test: the game with no key ended $after ms after its gate started"
  [ "$after" -ge $((idle * 1000)) ] && ok || bad "it ended after $after ms, before ${idle} s"
else
  bad "the game with no key did not end as it should: $(screen)"
fi
# The steered game has outlived the idle time; it still plays a while later.
end=$(($(date +%s) + 3))
case=steered
while [ "$(date +%s)" -lt "$end" ] && ! ended; do sleep 0.2; done
! ended && playing && ok || bad "the game with keys ended: $(screen)"

# Each game's bounds on memory, processes, core files and written files.
pid=$(game_pid)
# Each soft and hard, as the gate sets them.
while IFS='|' read -r limit value; do
  grep -qE "^$limit +$value +$value " "/proc/$pid/limits" && ok ||
    bad "not $value: $(grep "^$limit " "/proc/$pid/limits")"
done << LIMITS
Max address space|268435456
Max processes|0
Max core file size|0
Max file size|0
Max open files|32
LIMITS
kill $keyer
tm kill-session -t steered
tm kill-session -t still

# Keys pasted far ahead of the game, in one paste: d, 300 keys that steer
# nothing, s, x. The game takes a key a turn and is let have only a few
# waiting, so it takes d and the next few, then x, which is always let
# through: its last frame has the head on its start row, never turned by
# the s from far behind.
player_in_pane pasted -- -t
wait_until playing || bad "no game to paste keys into: $(screen)"
tm send-keys -t pasted -l "d$(printf 'q%.0s' {1..300})sx"
# The head's row in the last frame the pane's history holds, from 0.
last_head_row() {
  history | awk '/^Score:[0-9]+$/ { score = NR } { line[NR] = $0 }
    END { for (r = score - 18; r <= score - 2; r++) if (index(line[r], "O") > 1) { print r - score + 18; exit } }'
}
if wait_until ended; then
  echo "limits_test: a paste of 303 keys, then x: the head ends on row $(last_head_row), from 8"
  [ "$(last_head_row)" = 8 ] && ok || bad "the keys pasted ahead turned the head: $(history | tail -25)"
else
  bad "the pasted x did not end the game: $(screen)"
fi

# The flood: 500 connections from 127.0.0.2 and up, left half-way, hold no
# place that a new player needs.
python3 "$probe" half-open "$port" 500 "$work/flood" &
tied $!
if wait_for "$work/flood"; then
  echo "limits_test: $(cat "$work/flood") of 500 connections left half-way got the server's version"
  [ "$(cat "$work/flood")" = 500 ] && ok || bad "the flood's connections were not all taken"
  started=$(date +%s%N)
  player_in_pane flooded -- -t
  if wait_until playing; then
    after=$((($(date +%s%N) - started) / 1000000))
    held=$(ss -Htn state established "dport = :$port" | awk '$3 !~ /^127\.0\.0\.1:/' | wc -l)
    # What the connections cost the server: the proportional memory of the
    # arcade's sshd processes (those in its mount namespace), the listener's
    # and the new player's among them.
    namespace=$(readlink "/proc/$arcade_pid/ns/mnt")
    memory=$(for pid in $(pgrep -x sshd); do
      [ "$(readlink "/proc/$pid/ns/mnt")" = "$namespace" ] || continue
      grep -s '^Pss:' "/proc/$pid/smaps_rollup"
    done | awk '{ kb += $2 } END { printf "%d", kb / 1024 }')
    echo "limits_test: with $held connections still held half-way (the server's sshd processes: $memory MB)," \
      "a new player played after $after ms"
    [ "$after" -lt 2000 ] && ok || bad "the new player played after $after ms"
  else
    bad "no game for a new player: $(screen)"
  fi
else
  bad "the flood did not start"
fi

closing_line limits_test
