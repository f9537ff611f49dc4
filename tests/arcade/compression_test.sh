#!/usr/bin/env bash
# A client that asks for compression (-C), as play and as watch: the
# session goes on without it, both ways.
# Needs root (the arcade's account is made in a mount namespace of the
# server's own).
# Usage: compression_test.sh path/to/wraptail
set -u
. "$(dirname "$(realpath "$0")")/lib.sh"
arcade_start compression "$1" WRAPTAIL_ARCADE_GAMES=3 WRAPTAIL_ARCADE_PER_ADDRESS=2 WRAPTAIL_ARCADE_IDLE=12

for account in play watch; do

  # -C: the session goes on without compression, both ways.
  attempt="-C $account@"
  output=$(timeout 60 "${client[@]}" -C -v -T "$account@127.0.0.1" 2>&1 < /dev/null)
  got "$(grep -o 'compression: [^ ]*' <<< "$output" | sort | uniq -c | tr -s ' \n' ' ')"
  [ "$(grep -c 'compression: none' <<< "$output")" = 2 ] && ok ||
    fail "compression: $(grep -o 'compression: [^ ]*' <<< "$output" | tr '\n' ' ')"

done

closing_line compression_test
