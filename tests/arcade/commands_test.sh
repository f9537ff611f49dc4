#!/usr/bin/env bash
# What a client asks the arcade to run, as play and as watch: whatever
# command it gives, with a terminal or without, it gets the game (the list
# of games, for watch) or the line that it needs a terminal, and the command
# never runs; sftp and scp are refused, and fetch nothing. Each attempt and
# what it got is printed, one line each.
# Needs root (the arcade's account is made in a mount namespace of the
# server's own).
# Usage: commands_test.sh path/to/wraptail
set -u
. "$(dirname "$(realpath "$0")")/lib.sh"
arcade_start commands "$1" WRAPTAIL_ARCADE_GAMES=3 WRAPTAIL_ARCADE_PER_ADDRESS=2 WRAPTAIL_ARCADE_IDLE=12

for account in play watch; do

  # Commands: the game or a refusal, never the command.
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

done

closing_line commands_test
