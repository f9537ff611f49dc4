#!/usr/bin/env bash
# make bench-arcade: the arcade on 127.0.0.1 with many players at once. The
# arcade's sshd (as shipped, with no limit on games) and all it runs are
# held to CORES of the machine's cores (2 by default, or half of them on a
# machine with fewer than 4), and the players (arcade_players.py: ssh
# clients in pseudo-terminals of its own, each steering) to the others, so
# that the server's figures are its own and the players have room. For each
# number of players, a row: each game's frame against the floor (the median
# player's and the worst), the server's CPU a player (sshd, the gate, the
# game) and its memory a player, and bytes a frame. By default 20, 50 and
# 100 players a server core. Then one row through a slow link (slow_relay:
# 384 kbit/s, 50 ms each way): one player in slow_terminal, steering, beside
# 50 on the loopback, with key to screen and the screens a second. Each row
# RUNS times. Needs root.
# Usage: [CORES=N] arcade_bench.sh path/to/wraptail path/to/slow_terminal path/to/slow_relay [RUNS] [COUNT...]
set -u
here=$(dirname "$(realpath "$0")")
. "$here/../tests/arcade/lib.sh"
arcade_game=$(realpath "$1")
arcade_gate=$(dirname "$arcade_game")/arcade/gate
arcade_config=$here/../arcade/sshd_config
terminal=$(realpath "$2") relay=$(realpath "$3") runs=${4:-3}
shift $(($# < 4 ? $# : 4))
counts=$*
[ "$(id -u)" = 0 ] || { echo "arcade_bench: needs root, to make the arcade's account" >&2; exit 1; }
work=$(mktemp -d)
chmod 755 "$work"
tie_to_test
trap 'end_tied; rm -rf "$work"' EXIT

cores=$(nproc)
server_cores=${CORES:-$((cores < 4 ? cores / 2 : 2))}
server_cpus=0-$((server_cores - 1)) player_cpus=$server_cores-$((cores - 1))
[ -n "$counts" ] || counts="$((20 * server_cores)) $((50 * server_cores)) $((100 * server_cores))"
port=$(free_port)
arcade_server "$work/arcade" "$port" WRAPTAIL_ARCADE_GAMES=1000 WRAPTAIL_ARCADE_PER_ADDRESS=none ||
  { echo "arcade_bench: the arcade did not start: $(tail -3 "$work/arcade/sshd.log")" >&2; exit 1; }
taskset -a -c -p "$server_cpus" "$arcade_pid" > /dev/null

echo "The arcade on $server_cores cores ($server_cpus), its players on $((cores - server_cores)) ($player_cpus)."
echo
echo "| players | a core | frame / floor, median | worst | server CPU a player: sshd | gate | game | memory a player | bytes a frame |"
echo "|---|---|---|---|---|---|---|---|---|"
for count in $counts; do
  for ((run = 0; run < runs; run++)); do
    if figures=$(taskset -c "$player_cpus" python3 "$here/arcade_players.py" "$port" "$count" 10 "$arcade_pid"); then
      read -r players median worst sshd gate game memory bytes <<< "$figures"
      printf '| %s | %s | %s | %s | %s %% | %s %% | %s %% | %s MB | %s |\n' "$players" \
        "$(awk -v p="$players" -v c="$server_cores" 'BEGIN { printf "%.1f", p / c }')" "$median" "$worst" \
        "$sshd" "$gate" "$game" "$memory" "$bytes"
    else
      echo "| $count | - | the machine held no more | | | | | | |"
    fi
    wait_until eval '[ -z "$(pgrep -f "^$work/arcade/wraptail\$")" ]'
  done
done

# The slow link: one player through a relay of its own, beside 50 on the
# loopback.
echo
echo "| a player through 384 kbit/s, 50 ms, beside 50 | key to screen median | p99 | head cells/s | screens/s |"
echo "|---|---|---|---|---|"
for ((run = 0; run < runs; run++)); do
  taskset -c "$player_cpus" python3 "$here/arcade_players.py" "$port" 50 40 "$arcade_pid" > /dev/null &
  others=$!
  tied $others
  wait_until eval '[ "$(pgrep -f "^$work/arcade/wraptail\$" | wc -l)" -ge 50 ]'
  rm -f "$work/relay.port"
  taskset -c "$player_cpus" "$relay" "$work/relay.port" "$port" 48000 50 &
  relay_pid=$!
  tied $relay_pid
  wait_for "$work/relay.port"
  figures=$(taskset -c "$player_cpus" "$terminal" 0 5 21 -- "${player[@]}" -tt -p "$(cat "$work/relay.port")" \
    play@127.0.0.1 | sed -n 's/^measured: //p')
  read -r _ median p99 pace screens _ <<< "$figures"
  printf '| run %s | %s ms | %s ms | %s | %s |\n' "$((run + 1))" "$median" "$p99" "$pace" "$screens"
  kill $relay_pid $others 2> /dev/null
  wait $others 2> /dev/null
  wait_until eval '[ -z "$(pgrep -f "^$work/arcade/wraptail\$")" ]'
done
