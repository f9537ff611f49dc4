#!/usr/bin/env bash
# The game in terminals slower than its frames, as make bench measures it:
# a terminal of the benchmark's own that reads 20 kB/s, serial lines of
# 19,200 and 9,600 baud (1,920 and 960 bytes a second), one that answers
# every other request only, one that takes its input in batches every 16
# and 33 ms (as the terminals that draw at their own frame rate do), one
# whose position reports count from 0, and ssh to an
# OpenSSH server of its own through a link of its own on 127.0.0.1
# (slow_relay) at 256 and 384 kbit/s with 50 ms each way and at 1 Mbit/s
# with 75 ms each way. Each is played as slow_terminal plays: the head
# still for 10 s, 21 keys, the head going on until 60 s from the start, 21
# keys again, then x. The game's screen is 80x30. Prints a row for each terminal and length of play:
# key to screen (median and p99 of its keys), the head's pace as the
# screens show it, the screens shown a second, and x to the end; each the
# median over RUNS runs. PLAY, if set, replaces the 10 s, 21 keys and 60 s
# (as "STILL KEYS UNTIL"), for a shorter look; ONLY, if set, a pattern
# (grep -E) of the terminals' names to play. Then, for each terminal, the
# requests and bytes a frame the game wrote while the keys were typed. Last,
# the bytes a frame that
# the player's side sends up to the server over ssh while the head stands
# still, from the kernel's count of the client's socket.
# Usage: [PLAY="STILL KEYS UNTIL"] [ONLY=PATTERN] slow_links.sh path/to/wraptail path/to/slow_terminal path/to/slow_relay [RUNS]
set -u
. "$(dirname "$(realpath "$0")")/../tests/lib.sh"
game=$(realpath "$1") terminal=$(realpath "$2") relay=$(realpath "$3") runs=${4:-3}
read -r still keys until <<< "${PLAY:-10 21 60}"
work=$(mktemp -d)
tie_to_test
trap 'end_tied; rm -rf "$work"' EXIT
ssh_server "$work" || { echo "slow_links: the ssh server did not start: $(tail -3 "$work/sshd.log")" >&2; exit 1; }

# The links: name, the rate in bytes a second, the latency each way in ms.
links='20 kB/s, local|20000|-
19,200 baud, local|1920|-
9,600 baud, local|960|-
answers every other, local|0/2|-
input in batches every 16 ms, local|0@16|-
input in batches every 33 ms, local|0@33|-
reports counted from 0, local|0z|-
ssh, 256 kbit/s, 50 ms|32000|50
ssh, 384 kbit/s, 50 ms|48000|50
ssh, 1 Mbit/s, 75 ms|125000|75'

# play NAME RATE DELAY: one game; slow_terminal's output.
play() {
  local rate=$2 delay=$3 relay_pid
  if [ "$delay" = - ]; then
    "$terminal" "$rate" "$still" "$keys" "$until" -- "$game"
    return
  fi
  rm -f "$work/relay.port"
  "$relay" "$work/relay.port" "$ssh_port" "$rate" "$delay" &
  relay_pid=$!
  tied "$relay_pid"
  wait_for "$work/relay.port"
  "$terminal" 0 "$still" "$keys" "$until" -- "${ssh_client[@]}" -tt -p "$(cat "$work/relay.port")" \
    "$(id -un)@127.0.0.1" "$game"
  kill "$relay_pid" 2> /dev/null
  wait "$relay_pid" 2> /dev/null
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : "-") }'; }

echo "| terminal | after | key to screen median | p99 | head cells/s | screens/s | x to the end |"
echo "|---|---|---|---|---|---|---|"
: > "$work/per-frame"
while IFS='|' read -r name rate delay; do
  [ -z "${ONLY:-}" ] || grep -qE -- "$ONLY" <<< "$name" || continue
  : > "$work/figures"
  : > "$work/a-frame"
  for ((run = 0; run < runs; run++)); do
    play "$name" "$rate" "$delay" > "$work/output"
    sed -n 's/^measured: //p' "$work/output" >> "$work/figures"
    sed -n 's/^a frame: \([0-9.]*\) requests, \([0-9]*\) bytes$/\1 \2/p' "$work/output" >> "$work/a-frame"
  done
  printf '| %s | %s | %s |\n' "$name" "$(awk '{ print $1 }' "$work/a-frame" | median)" \
    "$(awk '{ print $2 }' "$work/a-frame" | median)" >> "$work/per-frame"
  for round in 0 1; do
    column() { awk -v c=$((round * 5 + $1)) '{ print $c }' "$work/figures" | median; }
    end=-
    [ "$round" = 1 ] && end="$(awk '{ print $11 }' "$work/figures" | median) ms"
    printf '| %s | %s s | %s ms | %s ms | %s | %s | %s |\n' "$name" "$(column 1)" "$(column 2)" \
      "$(column 3)" "$(column 4)" "$(column 5)" "$end"
  done
done <<< "$links"

echo
echo "| terminal | requests a frame | bytes a frame |"
echo "|---|---|---|"
cat "$work/per-frame"

# upstream: bytes a frame from the ssh client to the server, over 5 s of a
# game whose head stands still, the median of RUNS.
acked() { ss -tinH state established "( dport = :$ssh_port )" | sed -n 's/.*bytes_acked:\([0-9]*\).*/\1/p' | head -1; }
: > "$work/upstream"
for ((run = 0; run < runs; run++)); do
  "$terminal" 0 12 0 -- "${ssh_client[@]}" -tt -p "$ssh_port" "$(id -un)@127.0.0.1" "$game" > /dev/null &
  player=$!
  tied "$player"
  sleep 4 # the game started and standing still
  before=$(acked)
  sleep 5
  after=$(acked)
  wait "$player" 2> /dev/null
  # 5 s of frames of 10.1 ms
  [ -n "$before" ] && [ -n "$after" ] && awk -v d=$((after - before)) 'BEGIN { printf "%.1f\n", d * 10.1 / 5000 }' >> "$work/upstream"
done
echo
echo "over ssh, the head still: $(median < "$work/upstream") bytes a frame up from the player (TCP payload: ssh's packets)"
