#!/usr/bin/env bash
# Runs a program with its arguments: one built for ARM under qemu-user, with
# the ARM libraries of Debian's cross compiler where it is linked to them and
# with no library path at all where it is static; one of this machine's as
# it is. Usage: qemu-run.sh PROGRAM [ARGUMENT...]
set -u
program=$1
shift
case $(readelf -W -h "$program" | sed -n 's/^ *Machine: *//p') in
AArch64) qemu=qemu-aarch64 libraries=/usr/aarch64-linux-gnu ;;
ARM) qemu=qemu-arm libraries=/usr/arm-linux-gnueabihf ;;
*) exec "$program" "$@" ;;
esac
if readelf -W -l "$program" | grep -q 'Requesting program interpreter'; then
  exec env -u QEMU_LD_PREFIX "$qemu" -L "$libraries" "$program" "$@"
fi
exec env -u QEMU_LD_PREFIX "$qemu" "$program" "$@"
