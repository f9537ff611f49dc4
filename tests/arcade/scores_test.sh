#!/usr/bin/env bash
# The arcade's high scores, as players meet them: its sshd with the shipped
# configuration on 127.0.0.1, its database in the test's folder, and
# players with no key in tmux panes, whose game plays a key script (the
# rules' own steering to the fruit, then x), as the program plays a script
# from a pipe, so that each game ends with the score the test chose. A score
# of 20 asks for initials, takes three letters and ignores other keys, and
# shows the table with the player's row marked; a score of 0 asks nothing
# and shows the table; the table is the same after the arcade restarts;
# initials not typed within 30 s keep the score without them; fifty games'
# scores kept at once each kept with no error; a database that is
# not one, cannot be read, or is not there, lets the game end with a line
# that says the table could not be kept, and the arcade's log says why.
# Needs root.
# Usage: scores_test.sh path/to/wraptail
set -u
. "$(dirname "$(realpath "$0")")/lib.sh"
arcade_test "$1" wraptail-scores-$$
script_tool=$(dirname "$(realpath "$1")")/tests/script_tool

arcade=$work/arcade # as arcade_up has it
scores=$work/scores
# The game each player gets: the arcade's copy of the program, playing the
# key script in $work/keys.
printf '#!/bin/sh\nexec %q < %q\n' "$arcade/wraptail" "$work/keys" > "$work/scripted"
chmod 755 "$work/scripted"
# Fifty players log in from one address at once.
settings=(WRAPTAIL_ARCADE_GAME="$work/scripted" WRAPTAIL_ARCADE_SCORES="$scores/scores.db"
  WRAPTAIL_ARCADE_GAMES=60 WRAPTAIL_ARCADE_PER_ADDRESS=none "PerSourceMaxStartups none")
arcade_up scores "${settings[@]}"
install -d -o "$(stat -c %u "$arcade/run")" -m 700 "$scores"
# keys N: each game from now on eats N fruits and ends (x).
keys() { { "$script_tool" steer "$1"; printf x; } > "$work/keys"; }
asked() { shows '^Your initials (three letters, then Enter):'; }
tabled() { shows '^The ten best scores of this arcade:$'; }
# The table's rows as the current case's screen shows them.
table() { screen | sed -n '/^The ten best scores of this arcade:$/,$p' | sed -n '2,$p' | drop_blank_tail; }
rows() { sqlite3 "$scores/scores.db" 'SELECT initials, score FROM scores ORDER BY score DESC, id' | tr '\n' ' '; }

# A score of 20: asked for initials, a, 1, b, space, c and d typed (the
# capitals ABC taken), Enter; the table with the row marked.
keys 2
player_in_pane twenty -- -t
wait_until asked && ok || bad "no initials asked for a score of 20: $(screen)"
tm send-keys -t twenty a 1 b Space c d Enter
wait_until tabled && ok || bad "no table after the initials: $(screen)"
[ "$(table)" = "  1. ABC      20  <- yours" ] && ok || bad "the table: $(table)"
[ "$(rows)" = "ABC|20 " ] && ok || bad "the database holds: $(rows)"

# A score of 0: nothing asked, the table shown, nothing marked.
keys 0
player_in_pane nothing -- -t
wait_until tabled && ! asked && ok || bad "a score of 0: $(screen)"
[ "$(table)" = "  1. ABC      20" ] && ok || bad "the table after a score of 0: $(table)"

# The arcade restarted: the same table.
kill "$arcade_pid"
wait_until eval '! running "$arcade_pid"'
arcade_server "$arcade" "$port" "${settings[@]}" || bad "the arcade did not start again"
player_in_pane restarted -- -t
wait_until tabled && [ "$(table)" = "  1. ABC      20" ] && ok || bad "the table after a restart: $(screen)"

# Initials not typed: the score kept without them once 30 s have passed.
keys 1
player_in_pane silent -- -t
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

# Fifty games of 10 whose scores are kept at once: each played to its end,
# where it asks for initials, one after another (fifty logins at once
# would only load the machine), then ZZZ typed to all at once; every one
# shows the table, none an error, and the database holds a row for each
# one asked (with or without its initials, should one have waited 30 s).
sqlite3 "$scores/scores.db" 'SELECT count(*) FROM scores WHERE score = 10' > "$work/tens"
asked_count=0
for ((i = 0; i < 50; i++)); do
  player_in_pane "many$i" -- -t
  wait_until eval 'asked || tabled' || bad "game $i of fifty neither asked nor showed the table: $(screen)"
  asked && asked_count=$((asked_count + 1))
done
for ((i = 0; i < 50; i++)); do tm send-keys -t "many$i" Z Z Z Enter; done
shown=0
for ((i = 0; i < 50; i++)); do
  case=many$i
  wait_until tabled && ! shows 'could not be kept' && shown=$((shown + 1))
done
kept=$(($(sqlite3 "$scores/scores.db" 'SELECT count(*) FROM scores WHERE score = 10') - $(cat "$work/tens")))
echo "scores_test: of fifty games, $asked_count asked for initials, $shown showed the table, $kept were kept"
[ "$shown" = 50 ] && ok || bad "$shown of fifty games showed the table"
[ "$kept" = "$asked_count" ] && ok || bad "$kept of $asked_count scores were kept"
! grep -q 'cannot keep the high scores' "$arcade/sshd.log" && ok ||
  bad "the log: $(grep 'cannot keep the high scores' "$arcade/sshd.log" | head -2)"
for ((i = 0; i < 50; i++)); do tm kill-session -t "many$i"; done

# A database that cannot be used: the game ends, the player reads why not,
# the log says why.
while IFS='|' read -r what spoil said; do
  [ -n "$what" ] || continue
  case=$what
  rm -rf "$scores"
  install -d -o "$(stat -c %u "$arcade/run")" -m 700 "$scores"
  eval "$spoil"
  lines=$(wc -l < "$arcade/sshd.log")
  player_in_pane "$what" -- -t
  wait_until eval 'shows "^wraptail: the table of high scores could not be kept.\$"' && ok ||
    bad "the player did not read that the table was not kept: $(screen)"
  wait_until eval 'tail -n +$((lines + 1)) "$arcade/sshd.log" | grep -q "cannot keep the high scores (.*$said"' && ok ||
    bad "the log does not say '$said': $(tail -n +$((lines + 1)) "$arcade/sshd.log" | tail -3)"
  wait_until ended && [ "$(cat "$work/$what.status")" = 0 ] && ok || bad "the session did not end well: $(screen)"
done << CASES
corrupt|head -c 8192 /dev/urandom > "$scores/scores.db"; chown "$(stat -c %u "$arcade/run")" "$scores/scores.db"|file is not a database
unreadable|sqlite3 "$scores/scores.db" 'CREATE TABLE t (x)'; chmod 000 "$scores/scores.db"|unable to open database
missing|rm -rf "$scores"|unable to open database
CASES

closing_line scores_test
