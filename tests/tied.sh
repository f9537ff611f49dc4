#!/usr/bin/env bash
# Runs COMMAND with everything it starts tied to this script's life (see
# tie_to_test in tests/lib.sh): for a test that is not one of the suite's
# shell scripts, such as a browser test under Node.js, whose browser and
# driver would otherwise outlive a test killed with SIGKILL.
# Usage: tied.sh COMMAND [ARGUMENT...]
. "$(dirname "$(realpath "$0")")/lib.sh"
tie_to_test
trap end_tied EXIT
"$@"
