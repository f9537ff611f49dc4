#!/usr/bin/env bash
# The gate where it cannot start a game: as an account whose processes are
# at their limit, so that it cannot fork, and with a game that is not
# there. The player reads one line, no traceback.
# Needs root (the arcade's account is made in a mount namespace of the
# server's own).
# Usage: cannot_start_test.sh path/to/wraptail
set -u
. "$(dirname "$(realpath "$0")")/lib.sh"
arcade_start cannot_start "$1" WRAPTAIL_ARCADE_GAMES=3 WRAPTAIL_ARCADE_PER_ADDRESS=2 WRAPTAIL_ARCADE_IDLE=12

account=play
# The gate where it cannot start a game: as an account whose processes are
# at their limit, so that it cannot fork, and with a game that is not
# there. The player reads one line, no traceback.
uid=$(for ((uid = 61500; ; uid++)); do getent passwd "$uid" > /dev/null || { echo "$uid"; break; }; done)
mkdir -p "$work/run-$uid"
chown "$uid" "$work/run-$uid"
while IFS='|' read -r attempt limit program; do
  [ -n "$attempt" ] || continue
  {
    printf '%q ' prlimit --nproc="$limit" setpriv --reuid="$uid" --regid="$uid" --clear-groups \
      env WRAPTAIL_ARCADE_RUN="$work/run-$uid" WRAPTAIL_ARCADE_GAME="$program" "$arcade/gate"
    printf '2>&1; echo $? > %q\n' "$work/cannot.status"
  } > "$work/cannot.sh"
  case=cannot
  tm new-session -d -s cannot -x 80 -y 24 "bash $work/cannot.sh; sleep 600"
  wait_for "$work/cannot.status"
  seen=$(screen | grep -v '^$')
  [ "$seen" = "wraptail: the game cannot start now; try again in a minute." ] && { got "$seen"; ok; } ||
    fail "the player saw: $(printf '%s' "$seen" | tr '\n' '|')"
  tm kill-session -t cannot
  rm -f "$work/cannot.status"
done << CASES
no fork|1|$game
no game|100|$work/missing
CASES

closing_line cannot_start_test
