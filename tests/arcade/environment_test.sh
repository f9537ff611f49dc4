#!/usr/bin/env bash
# What a client sends of itself, as play and as watch: an agent (-A), a
# display (-X), variables (SetEnv, SendEnv) and TERMs long or holding escape
# sequences. The session is served, and neither the gate nor the game has
# any of it; the game's environment is PATH, a plain TERM and the seed of
# its fruits the gate gives it, and nothing of the TERM reaches the
# terminal. Each attempt and what it got is printed.
# Needs root (the arcade's account is made in a mount namespace of the
# server's own).
# Usage: environment_test.sh path/to/wraptail
set -u
. "$(dirname "$(realpath "$0")")/lib.sh"
arcade_start environment "$1" WRAPTAIL_ARCADE_GAMES=3 WRAPTAIL_ARCADE_PER_ADDRESS=2 WRAPTAIL_ARCADE_IDLE=12
# The environment of the process PID.
environment_of() { tr '\0' '\n' < "/proc/$1/environ"; }

for account in play watch; do

  # -A, -X and what a client sends of its environment: the game plays (the
  # list shows), and neither the gate nor the game has an agent, a display,
  # or anything sent.
  eval "$(ssh-agent -s -a "$work/agent")" > /dev/null
  tied "$SSH_AGENT_PID"
  long_term=$(head -c 10000 /dev/zero | tr '\0' x)
  escape_term=$'xterm\e]2;taken\a\e[2J'
  while IFS='|' read -r attempt options; do
    [ -n "$attempt" ] || continue
    attempt+=" $account@"
    eval "player_in_pane env $options"
    # (A game served is one on the screen and its process running.)
    if wait_until eval 'served && { [ "$account" = watch ] || [ -n "$(game_pid)" ]; }'; then
      if [ "$account" = play ]; then
        pid=$(game_pid)
        gate=$(gate_of "$pid")
        environment_of "$pid" > "$work/game.env"
      else
        gate=$(pgrep -U "$(watch_uid)" -f "^gate -c $arcade/gate\$" | head -1)
        : > "$work/game.env" # no game
      fi
      environment_of "$gate" > "$work/gate.env"
      term=$(sed -n 's/^TERM=//p' "$work/game.env")
      got "served; the game's environment: $(tr '\n' ' ' < "$work/game.env" | cut -c 1-120); the gate's has" \
        "$(grep -cE '^(SSH_AUTH_SOCK|DISPLAY|LD_PRELOAD|WRAPTAIL_SENT)=' "$work/gate.env") of the client's;" \
        "the client said: $(tr '\n' '|' < "$work/env.err")"
      [ -s "$work/gate.env" ] && ! grep -qE '^(SSH_AUTH_SOCK|DISPLAY|LD_PRELOAD|WRAPTAIL_SENT)=' "$work/gate.env" \
        "$work/game.env" && ok ||
        fail "taken: $(grep -hE '^(SSH_AUTH_SOCK|DISPLAY|LD_PRELOAD|WRAPTAIL_SENT)=' "$work/gate.env" "$work/game.env")"
      if [ "$account" = play ]; then
        [ "$(sort "$work/game.env" | cut -d= -f1 | tr '\n' ' ')" = "PATH TERM WRAPTAIL_SEED " ] &&
          grep -qxE 'WRAPTAIL_SEED=[0-9]{1,10}' "$work/game.env" && ok ||
          fail "the game's environment: $(cat "$work/game.env")"
        [[ $term =~ ^[A-Za-z0-9.+_-]{1,64}$ ]] && ok || fail "the game's TERM: $(printf '%q' "$term" | cut -c 1-80)"
      fi
      [ "$(title)" != taken ] && ok || fail "the TERM's escape sequence was written to the terminal"
    else
      fail "not served: $(screen) $(cat "$work/env.err")"
    fi
    tm kill-session -t env
    wait_until no_sessions
    rm -f "$work/env.status"
  done << CASES
-A|-- -t -A
-X|DISPLAY=:7 -- -t -X
-o SetEnv=LD_PRELOAD=...|-- -t -o SetEnv=LD_PRELOAD=$work/preload.so
SendEnv|WRAPTAIL_SENT=1 -- -t -o SendEnv=WRAPTAIL_SENT
a TERM of 10000 bytes|TERM=$long_term -- -t
a TERM with escape sequences|TERM=\$escape_term -- -t
CASES
  kill "$SSH_AGENT_PID"

done

closing_line environment_test
