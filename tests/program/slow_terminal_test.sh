#!/usr/bin/env bash
# The built game in a terminal that reads slowly: a pseudo-terminal read at
# 1,920 and 960 bytes a second (serial lines of 19,200 and 9,600 baud),
# slower than the frames come, that answers as a terminal does
# (slow_terminal). After ten seconds of play the keys still show within
# 600 and 800 ms (twice what they take on an idle machine), x ends the game
# within seconds, and the head keeps its pace: the frames follow what the
# terminal takes, with no queue of them before it.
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

closing_line slow_terminal_test
