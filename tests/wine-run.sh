#!/bin/sh
# Runs a Windows program under Wine, unattended, in a prefix of the build's
# own (WINEPREFIX may name another).
: "${WINEPREFIX:=${TMPDIR:-/tmp}/wraptail-wine-$(id -u)}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
