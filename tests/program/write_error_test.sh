#!/usr/bin/env bash
# The built game with output it cannot write: to a full device, to a closed
# descriptor, and into a pipe whose reader has gone. Each time it must stop at
# once, say why in one line on standard error and exit with status 1; into a
# broken pipe with SIGPIPE at its default, it ends as that signal ends it, as
# the platform has it. Keys come from /dev/null, so a game that did not stop
# would play on for good.
# Usage: write_error_test.sh SIGPIPE-STATUS GAME-COMMAND...
#   write_error_test.sh 141 build/wraptail
#   write_error_test.sh 1 tools/wine-run.sh build-windows/wraptail.exe
set -u
. "$(dirname "$(realpath "$0")")/../lib.sh"
sigpipe_status=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
game() { timeout -k 10 "${WRAPTAIL_TEST_TIMEOUT:-120}" "$@" < /dev/null 2> "$work/$case.errors"; }

# Checks the status and standard error of a case: STATUS [CAUSE].
expect() {
  local status=$1 errors
  errors=$(tr -d '\r' < "$work/$case.errors")
  [ "$got" = "$status" ] && ok || bad "status $got, expected $status"
  if [ -n "${2:-}" ]; then
    [ "$errors" = "wraptail: cannot write the game's output: $2" ] && ok || bad "standard error: $errors"
  else
    [ -z "$errors" ] && ok || bad "standard error: $errors"
  fi
}

case=full
if [ -e /dev/full ]; then # Linux's, and Wine's on it
  game "$@" > /dev/full
  got=$?
  expect 1 'No space left on device'
fi

case=closed
game "$@" >&-
got=$?
expect 1 'Bad file descriptor'

# The reader, true, ends without reading, so the game's writes fail once it
# has gone, whichever of the two starts first.
case=pipe-sigpipe-ignored
got=$(game env --ignore-signal=PIPE "$@" | true; echo "${PIPESTATUS[0]}")
expect 1 'Broken pipe'

case=pipe-sigpipe-default
got=$(game env --default-signal=PIPE "$@" | true; echo "${PIPESTATUS[0]}")
if [ "$sigpipe_status" = 1 ]; then expect 1 'Broken pipe'; else expect "$sigpipe_status"; fi

closing_line write_error_test
