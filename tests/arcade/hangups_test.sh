#!/usr/bin/env bash
# The gate's hang-ups at the edges: a resize that comes as the player's
# terminal goes, which the gate lets pass to end as on any hang-up; and a
# hang-up that comes after the gate has reaped its game, when the gate
# signals nothing.
# Needs root (the arcade's account is made in a mount namespace of the
# server's own).
# Usage: hangups_test.sh path/to/wraptail
set -u
. "$(dirname "$(realpath "$0")")/lib.sh"
arcade_start hangups "$1" WRAPTAIL_ARCADE_GAMES=3 WRAPTAIL_ARCADE_PER_ADDRESS=2 WRAPTAIL_ARCADE_IDLE=12

account=play
# The gate runs outside the arcade's sshd here, its places in a folder of
# the test's own.
mkdir -p "$work/run"

# A resize that comes as the player's terminal goes: the gate lets it pass
# and ends as on any hang-up. The gate runs in a pane of its own here, with
# its errors kept, and its game held stopped, so that the gate still relays
# when its terminal has gone and the resize comes.
attempt="a resize as the terminal goes"
{
  echo "trap '' HUP" # the status is written after the pane has gone
  # The pane's environment, the test's mark in it, ties the gate to the test
  # after its pane has gone.
  printf '%q ' env WRAPTAIL_ARCADE_RUN="$work/run" WRAPTAIL_ARCADE_GAME="$game" "$arcade/gate"
  printf '2> %q\necho $? > %q\n' "$work/gone.err" "$work/gone.status"
} > "$work/gone.sh"
case=gone
tm new-session -d -s gone -x 80 -y 24 "bash $work/gone.sh"
# hung_up PID: the stopped game has been sent the gate's hang-up.
hung_up() { grep -q '^ShdPnd:.*[13579bdf]$' "/proc/$1/status"; }
if wait_until playing; then
  pid=$(game_pid)
  gate=$(gate_of "$pid")
  kill -STOP "$pid"
  tm kill-session -t gone
  wait_until hung_up "$pid" || fail "the gate did not hang its game up"
  kill -WINCH "$gate"
  kill -CONT "$pid"
  if wait_for "$work/gone.status"; then
    [ "$(cat "$work/gone.status")" = 0 ] && [ ! -s "$work/gone.err" ] && { got "the gate ended as on a hang-up"; ok; } ||
      fail "the gate ended with status $(cat "$work/gone.status"): $(tail -3 "$work/gone.err")"
  else
    fail "the gate did not end"
  fi
else
  fail "no game: $(screen)"
  tm kill-session -t gone
fi
wait_until no_games

# A hang-up that comes after the gate has reaped its game, whose pid may be
# another's by then: the gate signals nothing. (strace holds the gate for
# 3 s after its wait for the game returns, and the hang-up comes then.)
attempt="a hang-up after the game"
printf '%q ' strace -o "$work/trace" -e trace=kill,wait4 -e inject=wait4:delay_exit=3000000 \
  env WRAPTAIL_ARCADE_RUN="$work/run" WRAPTAIL_ARCADE_GAME="$game" "$arcade/gate" > "$work/after.sh"
printf '\necho $? > %q\n' "$work/after.status" >> "$work/after.sh"
case=after
tm new-session -d -s after -x 80 -y 24 "bash $work/after.sh; sleep 600"
if wait_until playing; then
  pid=$(game_pid)
  gate=$(gate_of "$pid")
  tm send-keys -t after x
  wait_until eval '[ ! -e "/proc/$pid" ]'
  kill -HUP "$gate"
  wait_for "$work/after.status"
  signalled=$(sed -n '/^wait4(/,$p' "$work/trace" | grep '^kill(')
  [ -z "$signalled" ] && { got "nothing signalled after the game was reaped"; ok; } ||
    fail "after the game was reaped: $signalled"
else
  fail "no game: $(screen)"
fi
tm kill-session -t after

closing_line hangups_test
