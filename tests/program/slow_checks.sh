# The checks of a game played in a slow terminal, from slow_terminal's
# "measured:" line: slow_frames NAME OUTPUT [P99] checks the round of keys
# after the long play (the last round): no key lost, key to screen p99
# within P99 ms (3 s unless given), the head's pace as the screens show it at 60 cells/s or more (97 at
# full speed; a game held up writing its frames goes at what the terminal
# reads), and x to the end of the output within 5 s. Sourced by the slow
# tests, after tests/lib.sh.
slow_frames() {
  local name=$1 limit=${3:-3000} line p99 pace end lost
  line=$(printf '%s\n' "$2" | sed -n 's/^measured: //p')
  set -- $line
  [ $# -ge 7 ] || { bad "$name: no figures: $2"; return; }
  lost=${!#}
  end=${@:$(($# - 1)):1}
  p99=${@:$(($# - 4)):1}
  pace=${@:$(($# - 3)):1}
  [ "$lost" = 0 ] && ok || bad "$name: $lost keys never showed"
  awk -v v="$p99" -v limit="$limit" 'BEGIN { exit !(v >= 0 && v <= limit) }' && ok || bad "$name: key to screen p99 $p99 ms"
  awk -v v="$pace" 'BEGIN { exit !(v >= 60) }' && ok || bad "$name: the head at $pace cells/s"
  awk -v v="$end" 'BEGIN { exit !(v >= 0 && v <= 5000) }' && ok || bad "$name: x took $end ms to end it"
}
