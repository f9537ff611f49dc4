#!/usr/bin/env bash
# The arcade as its players and its abusers meet it: its sshd with the
# shipped configuration (arcade/sshd_config) on 127.0.0.1, small limits on
# games in the test's copy of it, and clients with no key in tmux panes.
# Whatever a client asks, as play or as watch, it gets the game (the list of
# games, for watch) or a refusal: each attempt and what it got is printed,
# one line each. Then the limits: games at once, games
# from one address, a game with no key, a flood of connections left half-way
# through their login, and each game's memory and processes. Needs root (the
# arcade's account is made in a mount namespace of the server's own).
# Usage: requests_test.sh path/to/wraptail
set -u
here=$(dirname "$(realpath "$0")")
. "$here/../lib.sh"
probe=$here/probe.py
arcade_test "$1" wraptail-arcade-$$

# The test's limits: 3 games, 2 from one address, 12 s with no key.
port=$(free_port)
arcade=$work/arcade
arcade_server "$arcade" "$port" WRAPTAIL_ARCADE_GAMES=3 WRAPTAIL_ARCADE_PER_ADDRESS=2 WRAPTAIL_ARCADE_IDLE=12 ||
  { bad "the arcade did not start: $(tail -3 "$arcade/sshd.log")"; closing_line requests_test; exit; }
client=("${player[@]}" -p "$port")
game=$arcade/wraptail
# What an attempt got, for the record: "requests_test: ATTEMPT: WHAT".
fail() { case=$attempt bad "$@"; }
got() { echo "requests_test: $attempt: $*"; }
# What the account serves: the current case's pane shows it (a game for
# play, the list of games for watch); how many it serves now.
watch_uid=$(($(stat -c %u "$arcade/run") + 1))
served() { if [ "$account" = play ]; then playing; else shows '^wraptail: the games being played now$'; fi; }
sessions() { if [ "$account" = play ]; then games; else pgrep -U "$watch_uid" -f "^gate -c $arcade/gate\$" | wc -l; fi; }
no_sessions() { [ "$(sessions)" = 0 ]; }

# The environment of the process that runs $game, and of its parent.
environment_of() { tr '\0' '\n' < "/proc/$1/environ"; }

# 1 to 4, for each account.
for account in play watch; do

  # 1. Commands: the game or a refusal, never the command.
  for command in id sh 'cat /etc/passwd'; do
    attempt="ssh $account@host $command"
    output=$("${client[@]}" "$account@127.0.0.1" "$command" 2>&1 < /dev/null)
    got "$(printf '%s' "$output" | tr '\n' '|')"
    [ "$output" = "wraptail needs a terminal: ssh -t" ] && ok || fail "got: $output"
  done
  attempt="ssh -T $account@host"
  output=$("${client[@]}" -T "$account@127.0.0.1" 2>&1 < /dev/null)
  status=$?
  got "$(printf '%s' "$output" | tr '\n' '|') (status $status)"
  [ "$output" = "wraptail needs a terminal: ssh -t" ] && [ "$status" != 0 ] && ok || fail "got: $output"

  for command in bash "touch $work/ran"; do
    attempt="ssh -t $account@host $command"
    player_in_pane shell -- -t "$command"
    if wait_until served; then
      got "served"
      [ ! -e "$work/ran" ] && ok || fail "the command ran"
    else
      fail "not served: $(screen)"
    fi
    tm kill-session -t shell
    wait_until no_sessions
    rm -f "$work/shell.status"
  done

  # 2. sftp and scp: refused, nothing fetched (the client would write it, in
  # the test's folder).
  attempt="sftp $account@"
  output=$(printf 'get /etc/os-release %s\n' "$work/fetched" | sftp -P "$port" -b - -o StrictHostKeyChecking=no \
    -o UserKnownHostsFile=/dev/null -o PubkeyAuthentication=no -o BatchMode=yes "$account@127.0.0.1" 2>&1)
  status=$?
  got "$(printf '%s' "$output" | tr '\n' '|') (status $status)"
  [ "$status" != 0 ] && [ ! -e "$work/fetched" ] && ok || fail "sftp was not refused"
  for mode in -s -O; do
    attempt="scp $mode $account@"
    output=$(scp $mode -P "$port" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
      -o PubkeyAuthentication=no -o BatchMode=yes "$account@127.0.0.1:/etc/os-release" "$work/copied" 2>&1 < /dev/null)
    status=$?
    got "$(printf '%s' "$output" | tr '\n' '|') (status $status)"
    [ "$status" != 0 ] && [ ! -e "$work/copied" ] && ok || fail "scp was not refused"
  done

  # 3. Forwarding of every kind: each refused. The forwards that listen on the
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

  # -C: the session goes on without compression, both ways.
  attempt="-C $account@"
  output=$(timeout 60 "${client[@]}" -C -v -T "$account@127.0.0.1" 2>&1 < /dev/null)
  got "$(grep -o 'compression: [^ ]*' <<< "$output" | sort | uniq -c | tr -s ' \n' ' ')"
  [ "$(grep -c 'compression: none' <<< "$output")" = 2 ] && ok ||
    fail "compression: $(grep -o 'compression: [^ ]*' <<< "$output" | tr '\n' ' ')"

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
    if wait_until served; then
      if [ "$account" = play ]; then
        pid=$(game_pid)
        gate=$(gate_of "$pid")
        environment_of "$pid" > "$work/game.env"
      else
        gate=$(pgrep -U "$watch_uid" -f "^gate -c $arcade/gate\$" | head -1)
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
        [ "$(sort "$work/game.env" | cut -d= -f1 | tr '\n' ' ')" = "PATH TERM " ] && ok ||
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

  # 4. Many sessions over one connection: the first is served, the next is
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
account=play

# 5. The keyboard's signals: the game goes on or ends, and is never left
# stopped.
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

# 6. The server's settings, as sshd reads the shipped file for the account.
for account in play watch; do
  attempt="sshd -T for $account"
  /usr/sbin/sshd -T -f "$arcade/sshd_config" -C "user=$account,host=client,addr=127.0.0.2,laddr=127.0.0.1,lport=$port" \
    > "$work/effective" 2> "$work/effective.err"
  while read -r setting value; do
    actual=$(sed -n "s/^$setting //p" "$work/effective")
    [ "$actual" = "$value" ] && ok || fail "$setting is '$actual', not '$value'"
  done << SETTINGS
disableforwarding yes
allowtcpforwarding no
allowstreamlocalforwarding no
allowagentforwarding no
x11forwarding no
permittunnel no
gatewayports no
permitlisten none
permitopen none
permituserenvironment no
permituserrc no
usepam no
permitemptypasswords yes
pubkeyauthentication no
kbdinteractiveauthentication no
hostbasedauthentication no
permitrootlogin no
maxsessions 1
forcecommand $arcade/gate
SETTINGS
  grep -qE '^(acceptenv|subsystem) ' "$work/effective" && fail "$(grep -E '^(acceptenv|subsystem) ' "$work/effective")" || ok
  got "$(grep -cE '^(disableforwarding|allow.*forwarding|x11forwarding|permittunnel|gatewayports|permitlisten|permitopen) ' "$work/effective") forwarding settings read, each as shipped"
done

closing_line requests_test
