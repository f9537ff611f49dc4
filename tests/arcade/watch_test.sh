#!/usr/bin/env bash
# Watching the arcade's games, as watchers meet it: its sshd with the
# shipped configuration on 127.0.0.1, with the test's small limits on
# watchers (2 of one game, 3 from one address, 5 in all, 20 s with no key),
# a player and watchers with no key in tmux panes, each from an address of
# its own on the loopback where it needs one. The list says when no game is
# played, and lists a game as it starts, with its time, score and watchers;
# its number and Enter show the whole board within 1 s, and then the
# player's turns; nothing the watcher types reaches the game; q goes back to
# the list; a game's end leaves its last frame with a line below, and a key
# goes back to the list, which then has the game no more; the terminal is
# given back with nothing of the arcade on its screen. A game with as
# many watchers as it takes, and the watchers' limits from one address and
# in all, are refused with a line that says why; a watcher that reads
# nothing neither slows the game nor grows, and is let go; a watcher with
# no key for the idle time, on the list or watching a game, is let go with
# a line that says so. Needs root.
# Usage: watch_test.sh path/to/wraptail
set -u
. "$(dirname "$(realpath "$0")")/lib.sh"
idle=20
arcade_start watch "$1" WRAPTAIL_ARCADE_WATCHERS_PER_GAME=2 WRAPTAIL_ARCADE_WATCHERS_PER_ADDRESS=3 \
  WRAPTAIL_ARCADE_WATCHERS=5 WRAPTAIL_ARCADE_IDLE=$idle
listed() { screen | grep -qE "^ +$1  played [0-9]+:[0-9]{2}  score [0-9]+  watched by $2\$"; }
board() { screen | head -20; }
# The head's row and column on the current case's screen, from 0.
head_at() { board | awk 'NR >= 2 && NR <= 18 { c = index($0, "O"); if (c > 1) { print NR - 2, c - 2; exit } }'; }
# The current case's head moves down a column, or right along a row: two
# reads in a row show it at two cells of one column (row).
moving() {
  local a b
  a=$(head_at)
  b=$(head_at)
  [ -n "$a" ] && [ -n "$b" ] && [ "$a" != "$b" ] || return 1
  case $1 in
  down) [ "${a#* }" = "${b#* }" ] ;;
  right) [ "${a% *}" = "${b% *}" ] ;;
  esac
}

# No game yet: the list says so.
watcher_in_pane first -- -t
wait_until shows 'No game is being played now.' && ok || bad "the empty list: $(screen)"

# A game starts: the list has it, as game 1, within the list's second.
player_in_pane player -- -t
wait_until playing || bad "no game: $(screen)"
case=first
wait_until listed 1 0 && ok || bad "the list without the game: $(screen)"

# Its number and Enter: the whole board within 1 s, the head still at its
# start, as the player's.
started=$(date +%s%N)
tm send-keys -t first 1 Enter
if wait_until eval 'board | one_whole_frame'; then
  after=$((($(date +%s%N) - started) / 1000000))
  echo "watch_test: the whole board on the watcher's screen $after ms after Enter"
  [ "$after" -le 1000 ] && ok || bad "the whole board came $after ms after Enter"
else
  bad "no whole board on the watcher's screen: $(screen)"
fi
[ "$(head_at)" = "8 10" ] && ok || bad "the watcher's head is not at the start: $(screen)"

# What the watcher types is not the game's: s, d and x typed, then q back
# to the list; the player's head is still at its start and the game plays.
tm send-keys -t first s d x q
wait_until listed 1 0 && ok || bad "q did not go back to the list: $(screen)"
case=player
[ "$(head_at)" = "8 10" ] && [ "$(games)" = 1 ] && ok || bad "the watcher's keys reached the game: $(screen)"

# Watching again, the player's turns: down, then right.
tm send-keys -t first 1 Enter
case=first
wait_until eval 'board | one_whole_frame' || bad "no board the second time: $(screen)"
tm send-keys -t player s
wait_until moving down && ok || bad "the watcher did not see the head go down: $(screen)"
tm send-keys -t player d
wait_until moving right && ok || bad "the watcher did not see the head go right: $(screen)"
# From now on the player and the first watcher each type a key a second (d
# along the head's way, z that a watcher's view ignores), so that neither
# is let go for want of one, however slowly the machine runs the test.
keys() { while :; do tm send-keys -t player d; tm send-keys -t first z; sleep 1; done; }
keys &
keyer=$!
tied $keyer # a subshell: the environment it shows is the test's, without the mark

# A second watcher of the game, then a third, refused: the game takes 2.
watcher_in_pane second -- -t
wait_until listed 1 1 || bad "the second watcher's list: $(screen)"
tm send-keys -t second 1 Enter
wait_until eval 'board | one_whole_frame' && ok || bad "the second watcher sees no board: $(screen)"
watcher_in_pane third -- -t -b 127.0.0.2
wait_until listed 1 2 || bad "the third watcher's list: $(screen)"
tm send-keys -t third 1 Enter
wait_until shows '^Game 1 has as many watchers as it takes; try another.$' && ok ||
  bad "a third watcher of a game that takes 2: $(screen)"
tm send-keys -t third 7 Enter
wait_until shows '^No game 7 is being played now.$' && ok || bad "game 7: $(screen)"

# The watchers' limits: a fourth from 127.0.0.1 is refused, one from
# 127.0.0.2 is the fourth in all, one from 127.0.0.3 the fifth, refused.
watcher_in_pane near -- -t
wait_until shows 'watched by' || bad "the third watcher from 127.0.0.1: $(screen)"
watcher_in_pane too_many -- -t
told too_many "wraptail: too many watchers from your address; try again when one leaves." && ok ||
  bad "a fourth watcher from one address: $(screen)"
watcher_in_pane fourth -- -t -b 127.0.0.2
wait_until shows 'watched by' || bad "the fourth watcher: $(screen)"
watcher_in_pane full -- -t -b 127.0.0.3
told full "wraptail: the arcade has as many watchers as it takes; try again in a minute." && ok ||
  bad "a fifth watcher: $(screen)"
for pane in near fourth second; do tm kill-session -t "$pane"; done

# A watcher whose client reads nothing (stopped): the player's game keeps
# its pace (what it writes a second, against before), the first watcher
# still sees the head go; the stopped one's terminal answers none of the
# game's requests, so its gate writes it nearly nothing more (what would
# stand in a queue on the way), its gate and sshd do not grow, and it is
# let go after the idle time.
watcher_in_pane stopped -- -t
wait_until listed 1 1 || bad "the list of a watcher to stop: $(screen)"
tm send-keys -t stopped 1 Enter
wait_until eval 'board | one_whole_frame' || bad "no board for the watcher to stop: $(screen)"
player_game=$(game_pid)
# written PID SECONDS: what the process PID writes a second, over SECONDS.
written() {
  local before after
  before=$(awk '/^wchar:/ { print $2 }' "/proc/$1/io")
  sleep "$2"
  after=$(awk '/^wchar:/ { print $2 }' "/proc/$1/io")
  echo $(((after - before) / $2))
}
# The watcher's own processes, below the session's sshd: their memory, in
# kB (proportional).
client_pid=$(pgrep -t "$(tm display-message -p -t stopped '#{pane_tty}' | sed 's|^/dev/||')" -x ssh)
watch_gate=$(pgrep -U "$(($(stat -c %u "$arcade/run") + 1))" -n -f "^gate -c $arcade/gate\$")
session=$(ps -o ppid= -p "$watch_gate" | tr -d ' ')
memory() { cat "/proc/$watch_gate/smaps_rollup" "/proc/$session/smaps_rollup" | awk '/^Pss:/ { kb += $2 } END { print kb }'; }
pace=$(written "$player_game" 2)
memory_before=$(memory)
kill -STOP "$client_pid"
tied "$client_pid"
# (Its last writes, until its terminal has left two requests unanswered,
# are past by the time the game's pace is taken again.)
stopped_pace=$(written "$player_game" 2)
to_stopped=$(written "$watch_gate" 2)
case=first
wait_until moving right && ok || bad "the first watcher saw the head stop with another watcher stopped: $(screen)"
memory_after=$(memory)
echo "watch_test: the game wrote $pace bytes a second, $stopped_pace with a watcher stopped," \
  "whose gate wrote $to_stopped a second; its gate and session: $memory_before kB, then $memory_after kB"
[ "$stopped_pace" -ge $((pace * 8 / 10)) ] && ok || bad "a stopped watcher slowed the game: $stopped_pace bytes a second, not $pace"
[ "$to_stopped" -lt $((pace / 10)) ] && ok || bad "the stopped watcher was written $to_stopped bytes a second"
[ "$memory_after" -le $((memory_before + 4096)) ] && ok ||
  bad "a stopped watcher's gate and session grew from $memory_before kB to $memory_after kB"
wait_until eval '! running "$watch_gate"' && ok || bad "the stopped watcher's gate was not let go"
kill -CONT "$client_pid"

# A watcher that watches and types nothing, its terminal answering the
# game's requests all the while, is let go after the idle time: answers
# are no keys.
watcher_in_pane idler -- -t
wait_until listed 1 1 || bad "the idle watcher's list: $(screen)"
tm send-keys -t idler 1 Enter
wait_until eval 'board | one_whole_frame' || bad "no board for the idle watcher: $(screen)"
told idler "wraptail: no key for $idle seconds; watching has ended." && ok ||
  bad "a watcher watching with no key: $(screen)"

# The game's end: its last frame stays, its score shown, with the line
# below; a key goes back to the list, which has no game.
kill $keyer
tm send-keys -t player x
case=first
wait_until shows '^The game has ended. A key goes back to the list.$' && ok || bad "the end, watched: $(screen)"
board | sed -n 20p | grep -qE '^Score:[0-9]+$' && ok || bad "no score with the last frame: $(screen)"
tm send-keys -t first z
wait_until shows 'No game is being played now.' && ok || bad "a key after the end: $(screen)"

# A watcher with no key for the idle time is let go, and says why; a
# watcher's q on the list leaves the arcade, its terminal given back with
# nothing of the arcade on its screen, the game's last frame drawn for its
# player's own screen among it.
told third "wraptail: no key for $idle seconds; watching has ended." && ok || bad "an idle watcher: $(screen)"
tm send-keys -t first q
case=first
wait_until ended && [ "$(cat "$work/first.status")" = 0 ] && ok || bad "q on the list: $(screen)"
[ -z "$(screen | drop_blank_tail)" ] && ok || bad "the watcher's screen after it left: $(screen)"

closing_line watch_test
