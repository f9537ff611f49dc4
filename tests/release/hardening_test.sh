#!/usr/bin/env bash
# Reads the ELF headers and symbols of Linux programs and fails on any
# hardening that Debian's packages get and a program lacks. A program linked
# to the C library must be PIE, bind every symbol at start, have its
# relocations made read-only (RELRO), call the stack protector's check and
# fortified library calls; a static one must hold no loader and no library,
# have RELRO and fortified calls (its stack protector and PIE are not to be
# seen apart from the C library's). On x86-64 both must have control-flow
# protection.
# Usage: hardening_test.sh PROGRAM...
set -u
. "$(dirname "$(realpath "$0")")/../lib.sh"

for program in "$@"; do
  headers=$(readelf -W -h -l -d "$program" 2>&1) || { check "$program: not an ELF program" false; continue; }
  has() { grep -qE -- "$1" <<< "$headers"; }
  check "$program: RELRO" has 'GNU_RELRO'
  if has 'Requesting program interpreter'; then
    symbols=$(readelf -W --dyn-syms "$program")
    check "$program: PIE" has 'Type: +DYN|Flags: .*PIE'
    check "$program: PIE flag" has 'FLAGS_1.*PIE'
    check "$program: binding at start (-z now)" has 'BIND_NOW|FLAGS_1.* NOW'
    check "$program: stack protector" grep -q ' __stack_chk_fail' <<< "$symbols"
  else
    symbols=$(readelf -W -s "$program")
    check "$program: no library needed" bash -c '! grep -q "(NEEDED)" <<< "$1"' - "$headers"
  fi
  check "$program: fortified calls (_FORTIFY_SOURCE)" grep -qE ' __[a-z]+_chk(@|$)' <<< "$symbols"
  # Debian's C runtime objects carry no control-flow marks, so no program
  # linked with them does; what -fcf-protection leaves is an endbr64 at the
  # entry of every function of the program's own that may be called through
  # a pointer (main, signal handlers, any not local to its file). Where main
  # is among the symbols (the static programs), its first instruction must
  # be one; in a stripped program linked to the C library, whose runtime
  # brings two, there must be more (the gate, small, has five).
  if has 'Machine: +Advanced Micro Devices X86-64'; then
    if grep -qE ' main$' <<< "$symbols"; then
      check "$program: control-flow protection (-fcf-protection)" \
        sh -c "objdump -d --no-show-raw-insn --disassemble=main '$program' | grep -A1 '<main>:' | grep -q endbr64"
    else
      check "$program: control-flow protection (-fcf-protection)" \
        test "$(objdump -d "$program" | grep -c endbr64)" -gt 2
    fi
  fi
done

closing_line hardening_test
