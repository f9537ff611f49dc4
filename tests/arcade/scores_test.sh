#!/usr/bin/env bash
# The arcade's high scores, as players meet them: its sshd with the shipped
# configuration on 127.0.0.1, its database in the test's folder, and
# players with no key in tmux panes, each steered by a player that watches
# the board (steering_player), so that each game ends with the score the
# test chose wherever its fruits fall. A score of 20 asks for initials,
# takes three letters and ignores other keys (an arrow among them), and
# shows the table with the player's row marked; a score of 0 asks nothing
# and shows the table; the table is the same after the arcade restarts;
# initials not typed within 30 s keep the score without them; equal scores
# stand in the order their games ended; the tenth place is kept and asked
# for, the eleventh neither; twenty and fifty games ending at once are each
# told the truth, those told they are among the ten best find their row in
# the table they are shown, and the table shows ten rows. A database that
# is not one, cannot be read, cannot be written, is held by another writer,
# is not there or is on a full disk lets the game end with a line that says the table could
# not be kept, and the arcade's log says why in SQLite's words. Needs root.
# Usage: scores_test.sh path/to/wraptail
set -u
. "$(dirname "$(realpath "$0")")/lib.sh"
arcade_test "$1" wraptail-scores-$$
steering_player=$(dirname "$(realpath "$1")")/tests/steering_player

arcade=$work/arcade # as arcade_up has it
scores=$work/scores
database=$scores/scores.db
# Fifty players log in from one address at once.
settings=(WRAPTAIL_ARCADE_SCORES="$database" WRAPTAIL_ARCADE_GAMES=60
  WRAPTAIL_ARCADE_PER_ADDRESS=none "PerSourceMaxStartups none")
arcade_up scores "${settings[@]}"
owner=$(stat -c %u "$arcade/run")
# A new database folder of the arcade's account's, with nothing in it.
new_scores() { rm -rf "$scores" && install -d -o "$owner" -m 700 "$scores"; }
new_scores
# steered NAME FRUITS [GO]: a player in the pane NAME, its game steered to
# FRUITS fruits and then, once the file GO is there if given, ended with x.
steered() {
  local name=$1 fruits=$2 go=("${@:3}") plain=("${client[@]}")
  client=("$steering_player" "$fruits" "${go[@]}" -- "${plain[@]}")
  player_in_pane "$name" -- -t
  client=("${plain[@]}")
}
asked() { shows '^Your initials (three letters, then Enter):'; }
tabled() { shows '^The ten best scores of this arcade:$'; }
# The table's rows as the current case's screen shows them.
table() { screen | sed -n '/^The ten best scores of this arcade:$/,$p' | sed -n '2,$p' | drop_blank_tail; }
rows() { sqlite3 "$database" 'SELECT initials, score FROM scores ORDER BY score DESC, id' | tr '\n' ' '; }
# The database and its table as a gate makes them, in write-ahead-log mode.
made_as_the_gate_makes_it() {
  sqlite3 "$database" 'PRAGMA journal_mode = WAL; CREATE TABLE scores (id INTEGER PRIMARY KEY, initials TEXT NOT NULL, score INTEGER NOT NULL, at INTEGER NOT NULL)' > /dev/null
}
# add SCORE COUNT: COUNT rows of SCORE put in the table as kept before.
add() {
  local i
  for ((i = 0; i < $2; i++)); do
    sqlite3 "$database" "INSERT INTO scores (initials, score, at) VALUES ('OLD', $1, 0)"
  done
}

# A score of 20: asked for initials, a, 1, an arrow, b, space, c and d typed
# (the capitals ABC taken), Enter; the table with the row marked.
steered twenty 2
wait_until asked && ok || bad "no initials asked for a score of 20: $(screen)"
tm send-keys -t twenty a 1 Left b Space F1 c d Enter
wait_until tabled && ok || bad "no table after the initials: $(screen)"
[ "$(table)" = "  1. ABC      20  <- yours" ] && ok || bad "the table: $(table)"
[ "$(rows)" = "ABC|20 " ] && ok || bad "the database holds: $(rows)"

# A score of 0: nothing asked, the table shown, nothing marked.
steered nothing 0
wait_until tabled && ! asked && ok || bad "a score of 0: $(screen)"
[ "$(table)" = "  1. ABC      20" ] && ok || bad "the table after a score of 0: $(table)"

# The arcade restarted: the same table.
kill "$arcade_pid"
wait_until eval '! running "$arcade_pid"'
arcade_server "$arcade" "$port" "${settings[@]}" || bad "the arcade did not start again"
steered restarted 0
wait_until tabled && [ "$(table)" = "  1. ABC      20" ] && ok || bad "the table after a restart: $(screen)"

# Initials not typed: the score kept without them once 30 s have passed.
steered silent 1
wait_until asked || bad "no initials asked for a score of 10: $(screen)"
started=$(date +%s%N)
if wait_until tabled; then
  after=$((($(date +%s%N) - started) / 1000000))
  echo "scores_test: the table came $after ms after the initials were asked for, none typed"
  [ "$after" -ge 29000 ] && ok || bad "the initials were given up after $after ms"
  [ "$(table)" = "$(printf '%s\n' "  1. ABC      20" "  2. ---      10  <- yours")" ] && ok ||
    bad "the table without initials: $(table)"
else
  bad "no table once the initials were not typed: $(screen)"
fi

# Equal scores: the game that ended first stands first, though its player
# typed their initials last.
steered first 1
wait_until asked || bad "the first of two equal scores was not asked: $(screen)"
steered second 1
wait_until asked || bad "the second of two equal scores was not asked: $(screen)"
tm send-keys -t second B B B Enter
wait_until tabled || bad "no table for the second: $(screen)"
tm send-keys -t first A A A Enter
case=first
wait_until tabled || bad "no table for the first: $(screen)"
[ "$(rows)" = "ABC|20 |10 AAA|10 BBB|10 " ] && ok || bad "equal scores, in the table: $(rows)"

# The tenth place and the eleventh: with nine scores at or above 10, a
# score of 10 is asked for and kept, tenth; with ten, the next is neither.
add 30 5
steered tenth 1
wait_until asked && ok || bad "the tenth place was not asked for: $(screen)"
tm send-keys -t tenth T E N Enter
wait_until tabled || bad "no table for the tenth: $(screen)"
[ "$(table | wc -l)" = 10 ] && table | tail -1 | grep -qx ' 10\. TEN      10  <- yours' && ok ||
  bad "the table of the tenth place: $(table)"
steered eleventh 1
wait_until tabled && ! asked && ok || bad "the eleventh place was asked for: $(screen)"
[ "$(table | wc -l)" = 10 ] && ! table | grep -q 'yours' && ok || bad "the table of the eleventh: $(table)"
[ "$(sqlite3 "$database" 'SELECT count(*) FROM scores')" = 10 ] && ok ||
  bad "the eleventh was kept: $(rows)"

# COUNT games ending at once with PLACES left in the ten best: each played
# to its fruit (one after another: as many logins at once would only load
# the machine) and ended together. A game may eat a second fruit while it
# waits, so the scores are 10 or a little more: every score kept had fewer
# than ten kept before it at or above it, at least PLACES are kept, and
# those kept are the games asked for initials; each of them, once ZZZ is
# typed, finds its row in the table it is shown (the ten best as its game
# ended), with ZZZ or, on a machine too slow to type it to all of them
# within 30 s, without initials; each of the others is shown ten rows, none its own; none reads an
# error, nothing is logged.
for count_places in 20:3 50:10; do
  count=${count_places%:*} places=${count_places#*:}
  new_scores
  made_as_the_gate_makes_it
  chown "$owner" "$database"
  add 1000 $((10 - places))
  rm -f "$work/go"
  for ((i = 0; i < count; i++)); do
    steered "at-once-$count-$i" 1 "$work/go"
    wait_until shows '^Score:[1-9]' || bad "game $i of $count did not score: $(screen)"
  done
  touch "$work/go"
  asked_ones=()
  for ((i = 0; i < count; i++)); do
    case=at-once-$count-$i
    wait_until eval 'asked || tabled || shows "could not be kept"' ||
      bad "game $i of $count neither asked nor showed the table: $(screen)"
    if asked; then
      asked_ones+=("$i")
      tm send-keys -t "$case" Z Z Z Enter
    fi
  done
  true_tables=0
  for ((i = 0; i < count; i++)); do
    case=at-once-$count-$i
    wait_until tabled && ! shows 'could not be kept' && [ "$(table | wc -l)" -le 10 ] || continue
    if [[ " ${asked_ones[*]} " = *" $i "* ]]; then
      table | grep -q '  <- yours$' && true_tables=$((true_tables + 1))
    else
      [ "$(table | wc -l)" = 10 ] && ! table | grep -q 'yours' && true_tables=$((true_tables + 1))
    fi
  done
  kept=$(($(sqlite3 "$database" 'SELECT count(*) FROM scores') - (10 - places)))
  beyond=$(sqlite3 "$database" 'SELECT count(*) FROM scores AS s WHERE
    (SELECT count(*) FROM scores AS t WHERE t.id < s.id AND t.score >= s.score) >= 10')
  echo "scores_test: of $count games ending at once with $places places, ${#asked_ones[@]} were asked for initials," \
    "$kept kept, $beyond past the ten best; $true_tables were shown a true table"
  [ "$beyond" = 0 ] && [ "$kept" -ge "$places" ] && [ "${#asked_ones[@]}" = "$kept" ] && ok ||
    bad "$count at once: ${#asked_ones[@]} asked and $kept kept, $beyond past the ten best, for $places places: $(rows)"
  [ "$true_tables" = "$count" ] && ok || bad "$count at once: $true_tables of $count were shown a true table"
  for ((i = 0; i < count; i++)); do tm kill-session -t "at-once-$count-$i"; done
done
! grep -q 'cannot keep the high scores' "$arcade/sshd.log" && ok ||
  bad "the log: $(grep 'cannot keep the high scores' "$arcade/sshd.log" | head -2)"

# hold_database: the database held by another writer, a process tied to
# the test, from its being there on.
hold_database() {
  python3 -c 'import sqlite3, sys, time
held = sqlite3.connect(sys.argv[1], isolation_level=None)
held.execute("PRAGMA journal_mode = WAL")
held.execute("BEGIN IMMEDIATE")
held.execute("CREATE TABLE held (x)")
open(sys.argv[2], "w").close()
time.sleep(600)' "$database" "$work/held" &
  tied $!
  wait_for "$work/held"
  chown -R "$owner" "$scores"
}
# fill_disk: the scores' folder a file system of 256 kB in the arcade's own
# mount namespace (which ends with the arcade), holding a database made as
# the gate makes it, and no room more. (Under the arcade's root too: the
# test may run in a root of its own, and a namespace entered starts at the
# system's.)
fill_disk() {
  in_arcade() { nsenter -t "$arcade_pid" -m -r -- "$@"; }
  in_arcade mount -t tmpfs -o size=256k,mode=700,uid="$owner" wraptail-full "$scores"
  in_arcade sqlite3 "$database" 'PRAGMA journal_mode = WAL; CREATE TABLE scores (id INTEGER PRIMARY KEY, initials TEXT NOT NULL, score INTEGER NOT NULL, at INTEGER NOT NULL)' > /dev/null
  in_arcade chown "$owner" "$database"
  in_arcade sh -c 'head -c 1048576 /dev/zero > "$1" 2> /dev/null; true' sh "$scores/filler"
}
# A database that cannot be used: the game of 10 ends with no initials
# asked for, the player reads why not, the log says why in SQLite's words.
# The locked one is held by another writer for longer than a gate waits.
while IFS='|' read -r what spoil said; do
  [ -n "$what" ] || continue
  case=$what
  new_scores
  eval "$spoil"
  lines=$(wc -l < "$arcade/sshd.log")
  steered "$what" 1
  wait_until eval 'shows "^wraptail: the table of high scores could not be kept.\$"' && ! asked && ok ||
    bad "the player did not read that the table was not kept: $(screen)"
  wait_until eval 'tail -n +$((lines + 1)) "$arcade/sshd.log" | grep -q "cannot keep the high scores (.*$said"' && ok ||
    bad "the log does not say '$said': $(tail -n +$((lines + 1)) "$arcade/sshd.log" | tail -3)"
  echo "scores_test: $what: $(tail -n +$((lines + 1)) "$arcade/sshd.log" | grep -o 'cannot keep the high scores (.*)' | head -1)"
  wait_until ended && [ "$(cat "$work/$what.status")" = 0 ] && ok || bad "the session did not end well: $(screen)"
done << CASES
corrupt|head -c 8192 /dev/urandom > "$database"; chown "$owner" "$database"|file is not a database
unreadable|sqlite3 "$database" 'CREATE TABLE t (x)'; chmod 000 "$database"|unable to open database
unwritable|made_as_the_gate_makes_it; chown -R "$owner" "$scores"; chmod 444 "$database"|attempt to write a readonly database
locked|hold_database|database is locked
missing|rm -rf "$scores"|unable to open database
full|fill_disk|disk
CASES

closing_line scores_test
