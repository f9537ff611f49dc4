#!/usr/bin/env bash
# The keyboard's signals: Ctrl-Z, Ctrl-C and Ctrl-\ in a game, which goes
# on or ends and is never left stopped; and Ctrl-C or Ctrl-\ typed once at
# moments from the gate's start to the game's, which show the game or
# nothing, never a traceback.
# Needs root (the arcade's account is made in a mount namespace of the
# server's own).
# Usage: signals_test.sh path/to/wraptail
set -u
. "$(dirname "$(realpath "$0")")/lib.sh"
arcade_start signals "$1" WRAPTAIL_ARCADE_GAMES=3 WRAPTAIL_ARCADE_PER_ADDRESS=2 WRAPTAIL_ARCADE_IDLE=12

account=play
# In a game: it goes on or ends, and is never left stopped.
stopped() { [ "$(ps -o stat= -p "$1" | cut -c 1)" = T ]; }
for key in C-z C-c 'C-\'; do
  attempt="$key in the game"
  player_in_pane keys -- -t
  wait_until playing
  pid=$(game_pid)
  tm send-keys -t keys "$key"
  # Either the game ends (its client's status comes) or it plays on: a key
  # still steers it.
  if wait_until eval 'ended || ! running "$pid" || { tm send-keys -t keys d; away; }'; then
    if ended || ! running "$pid"; then
      wait_until ended
      attempt="$key in the game"
      got "the game ended; ssh's status $(cat "$work/keys.status")"
      ok
    else
      attempt="$key in the game"
      stopped "$pid" && fail "the game is stopped" || { got "the game goes on"; ok; }
    fi
  else
    attempt="$key in the game"
    fail "the game neither ended nor went on: state $(ps -o stat= -p "$pid")"
  fi
  tm kill-session -t keys
  wait_until no_games
  rm -f "$work/keys.status"
done

# Ctrl-C or Ctrl-\ typed once, at moments from the gate's start to the
# game's: the game or nothing, never a traceback. The gate runs in a
# terminal of the probe's own, so that each key comes when it should.
mkdir -p "$work/run"
for key in 3 28; do
  [ $key = 3 ] && attempt="Ctrl-C typed ahead" || attempt="Ctrl-\\ typed ahead"
  outcomes=
  for delay in 0 0.005 0.01 0.015 0.02 0.025 0.03 0.035 0.04 0.05 0.06; do
    seen=$(env WRAPTAIL_ARCADE_RUN="$work/run" WRAPTAIL_ARCADE_GAME="$game" \
      python3 "$probe" typed-ahead $key "$delay" "$arcade/gate")
    outcomes+=" $delay s: $seen;"
    [ "$seen" = game ] || [ "$seen" = nothing ] && ok || fail "$delay s after the gate's start, the player saw $seen"
  done
  got "${outcomes%;}"
done

closing_line signals_test
