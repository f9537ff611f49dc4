#!/usr/bin/env bash
# Runs a Windows program under Wine, unattended, in the tests' prefix (see
# wine_environment in tests/lib.sh). Usage: wine-run.sh PROGRAM [ARGUMENT...]
. "$(dirname "$(realpath "$0")")/../tests/lib.sh"
wine_environment
exec wine "$@"
