#!/usr/bin/env bash
# The built game in a terminal that reads slowly: a pseudo-terminal read at
# 1,920 and 960 bytes a second (serial lines of 19,200 and 9,600 baud),
# slower than the frames come, that answers as a terminal does
# (slow_terminal). After ten seconds of play the keys still show within
# 600 and 800 ms (twice what they take on an idle machine), x ends the game
# within seconds, and the head keeps its pace: the frames follow what the
# terminal takes, with no queue of them before it. A terminal that takes its
# input in batches, and one whose reports count from 0, keep their pace.
# Usage: slow_terminal_test.sh path/to/slow_terminal path/to/wraptail
set -u
. "$(dirname "$(realpath "$0")")/../lib.sh"
tie_to_test
trap end_tied EXIT

. "$(dirname "$(realpath "$0")")/slow_checks.sh"

for line in "1920 600" "960 800"; do
  read -r rate limit <<< "$line"
  figures=$("$1" "$rate" 1 6 10 -- "$(realpath "$2")")
  echo "$figures"
  slow_frames "a terminal reading $rate B/s" "$figures" "$limit"
done

# figure OUTPUT N: the Nth figure of the measured line; a_frame OUTPUT N:
# the Nth of the "a frame:" line (1 requests, 2 bytes).
figure() { printf '%s\n' "$1" | sed -n 's/^measured: //p' | awk -v n="$2" '{ print $n }'; }
a_frame() { printf '%s\n' "$1" | sed -n 's/^a frame: \([0-9.]*\) requests, \([0-9]*\) bytes$/\1 \2/p' | awk -v n="$2" '{ print $n }'; }
at_most() { awk -v v="$1" -v limit="$2" 'BEGIN { exit !(v != "" && v >= 0 && v <= limit) }'; }
at_least() { awk -v v="$1" -v limit="$2" 'BEGIN { exit !(v != "" && v >= limit) }'; }

# A terminal that takes its input in batches every 33 ms is no slow line:
# it gets every frame and shows the newest at each batch, a key within a
# batch and a frame, and is asked once every 4 frames.
figures=$("$1" 0@33 1 20 6 -- "$(realpath "$2")")
echo "$figures"
slow_frames "a terminal taking its input every 33 ms" "$figures" 60
at_least "$(figure "$figures" 10)" 28 && ok || bad "batches of 33 ms: $(figure "$figures" 10) screens a second"
at_most "$(a_frame "$figures" 1)" 0.25 && ok || bad "batches of 33 ms: $(a_frame "$figures" 1) requests a frame"

# A terminal whose reports count from 0 is understood: as many bytes a
# frame as one whose reports count from 1, and every frame.
ones=$("$1" 0 1 20 6 -- "$(realpath "$2")")
zeros=$("$1" 0z 1 20 6 -- "$(realpath "$2")")
echo "$ones"
echo "$zeros"
at_most "$(a_frame "$zeros" 2)" "$(awk -v b="$(a_frame "$ones" 2)" 'BEGIN { print 1.3 * b }')" && ok ||
  bad "reports from 0: $(a_frame "$zeros" 2) bytes a frame, $(a_frame "$ones" 2) from 1"
at_least "$(figure "$zeros" 10)" 90 && ok || bad "reports from 0: $(figure "$zeros" 10) screens a second"

closing_line slow_terminal_test
