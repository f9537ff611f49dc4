#!/usr/bin/env bash
# The built game in a terminal that reads slowly: a pseudo-terminal read at
# 2 kB/s (a serial line of 19,200 baud), slower than the frames come, that
# answers as a terminal does (slow_terminal). After ten seconds of play the
# keys still show within a second or so, x ends the game within seconds,
# and the head keeps its pace: the frames follow what the terminal takes.
# Usage: slow_terminal_test.sh path/to/slow_terminal path/to/wraptail
set -u
. "$(dirname "$(realpath "$0")")/../lib.sh"
tie_to_test
trap end_tied EXIT

. "$(dirname "$(realpath "$0")")/slow_checks.sh"

figures=$("$1" 2000 1 6 10 -- "$(realpath "$2")")
echo "$figures"
slow_frames "a terminal reading 2 kB/s" "$figures"

closing_line slow_terminal_test
