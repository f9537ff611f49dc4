#!/usr/bin/env bash
# A terminal resized mid-game: the game's own terminal follows it, so the
# game holds while it is too small and goes on once it is big enough.
# Needs root (the arcade's account is made in a mount namespace of the
# server's own).
# Usage: resize_test.sh path/to/wraptail
set -u
. "$(dirname "$(realpath "$0")")/lib.sh"
arcade_start resize "$1" WRAPTAIL_ARCADE_GAMES=3 WRAPTAIL_ARCADE_PER_ADDRESS=2 WRAPTAIL_ARCADE_IDLE=12

account=play
# A terminal resized mid-game: the game's own terminal follows it, so the
# game holds while it is too small and goes on once it is big enough.
attempt="a terminal made too small mid-game"
player_in_pane resize -- -t
if wait_until playing; then
  tm resize-window -t resize -x 20 -y 10
  wait_until shows 'Terminal too small' && ok || fail "no notice: $(screen)"
  tm resize-window -t resize -x 80 -y 24
  wait_until playing && { got "the game held, then went on"; ok; } || fail "the game did not go on: $(screen)"
else
  fail "no game: $(screen)"
fi
tm kill-session -t resize
wait_until no_games

closing_line resize_test
