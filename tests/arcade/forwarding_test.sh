#!/usr/bin/env bash
# Forwarding of every kind, asked of the arcade as play and as watch (-L,
# -D, -W, -R, -w): each refused, nothing reaching the server's port or any
# other. Each attempt and what it got is printed, one line each.
# Needs root (the arcade's account is made in a mount namespace of the
# server's own).
# Usage: forwarding_test.sh path/to/wraptail
set -u
. "$(dirname "$(realpath "$0")")/lib.sh"
arcade_start forwarding "$1" WRAPTAIL_ARCADE_GAMES=3 WRAPTAIL_ARCADE_PER_ADDRESS=2 WRAPTAIL_ARCADE_IDLE=12

for account in play watch; do

  # Forwarding of every kind: each refused. The forwards that listen on the
  # client's side are tried through that side.
  # through FORWARD EXPECTED PROBE...: a client forwarding from a port of its
  # side, FORWARD its option and argument (-L or -D), and what probe.py
  # PROBE... gets through that port, which must be EXPECTED; PORT in FORWARD
  # and PROBE stands for that port.
  through() {
    local forward=$1 expected=$2 local_port forwarder output
    shift 2
    local_port=$(free_port)
    # shellcheck disable=SC2086 # the option and its argument are two words
    "${client[@]}" -N ${forward//PORT/$local_port} "$account@127.0.0.1" < /dev/null 2> "$work/forward.err" &
    forwarder=$!
    tied $forwarder
    wait_until eval 'ss -Htln "sport = :$local_port" | grep -q .'
    output=$(python3 "$probe" "${@//PORT/$local_port}")
    got "$output"
    [ "$output" = "$expected" ] && ok || fail "a connection through ${forward%% *} got: $output"
    kill $forwarder
  }
  attempt="-L $account@"
  through "-L PORT:127.0.0.1:$port" closed read PORT
  attempt="-D $account@"
  through "-D PORT" refused socks PORT "$port"

  attempt="-W $account@"
  output=$(timeout 60 "${client[@]}" -W "127.0.0.1:$port" "$account@127.0.0.1" 2>&1 < /dev/null | tr -d '\0' | head -1)
  got "$output"
  [[ $output != SSH-* ]] && ok || fail "-W reached the server's port: $output"

  attempt="-R $account@"
  output=$(timeout 60 "${client[@]}" -N -o ExitOnForwardFailure=yes -R "127.0.0.1:$(free_port):127.0.0.1:$port" \
    "$account@127.0.0.1" 2>&1 < /dev/null)
  status=$?
  got "$(printf '%s' "$output" | tr '\n' '|') (status $status)"
  [ "$status" = 255 ] && ok || fail "-R was not refused: status $status"

  attempt="-w $account@"
  output=$(timeout 60 "${client[@]}" -N -o ExitOnForwardFailure=yes -o Tunnel=point-to-point -w any \
    "$account@127.0.0.1" 2>&1 < /dev/null)
  status=$?
  got "$(printf '%s' "$output" | tr '\n' '|') (status $status)"
  [ "$status" = 255 ] && ok || fail "-w was not refused: status $status"

done

closing_line forwarding_test
