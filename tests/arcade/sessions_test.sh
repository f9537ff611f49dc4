#!/usr/bin/env bash
# Many sessions over one connection (a client's ControlMaster), as play
# and as watch: the first is served, the next refused.
# Needs root (the arcade's account is made in a mount namespace of the
# server's own).
# Usage: sessions_test.sh path/to/wraptail
set -u
. "$(dirname "$(realpath "$0")")/lib.sh"
arcade_start sessions "$1" WRAPTAIL_ARCADE_GAMES=3 WRAPTAIL_ARCADE_PER_ADDRESS=2 WRAPTAIL_ARCADE_IDLE=12

for account in play watch; do

  # Many sessions over one connection: the first is served, the next is
  # refused.
  attempt="ControlMaster $account@"
  rm -f "$work/mux"
  player_in_pane master -- -t -M -S "$work/mux" -o ControlPersist=no
  wait_until served
  output=$(timeout 60 "${client[@]}" -t -S "$work/mux" "$account@127.0.0.1" 2>&1 < /dev/null)
  status=$?
  got "the first session is served; the second got: $(printf '%s' "$output" | tr '\n' '|') (status $status)"
  # (Refused, the client makes a connection of its own, which is not served
  # without a terminal.)
  [[ $output == *"Session open refused by peer"* ]] && [ "$(sessions)" = 1 ] && ok ||
    fail "a second session over the connection: $(sessions) served"
  tm kill-session -t master
  wait_until no_sessions

done

closing_line sessions_test
