#!/usr/bin/env bash
# Runs a program with its arguments: one built for another of the release's
# processors under qemu-user, with the libraries of Debian's cross compiler
# where it is linked to them and with no library path at all where it is
# static; one of this machine's as it is. The emulator of the cross builds'
# tests (cmake/linux.cmake). Usage: qemu-run.sh PROGRAM [ARGUMENT...]
set -u
. "$(dirname "$(realpath "$0")")/targets.sh"
program=$1
shift
arch=$(target_of "$program") || exec "$program" "$@"
[ "$arch" = "$(native_target)" ] && exec "$program" "$@"
qemu=$(target "$arch" qemu)
if readelf -W -l "$program" | grep -q 'Requesting program interpreter'; then
  exec env -u QEMU_LD_PREFIX "$qemu" -L "/usr/$(target "$arch" triplet)" "$program" "$@"
fi
exec env -u QEMU_LD_PREFIX "$qemu" "$program" "$@"
