# The release's Linux targets, as packaging/targets.txt lists them, for the
# scripts that build, package, run and check them. Sourced, not run.
targets_table=$(dirname "${BASH_SOURCE[0]}")/../packaging/targets.txt

# Debian's names of the targets, one a line, in the table's order.
targets() { awk '!/^#/ && NF { print $1 }' "$targets_table"; }

# target ARCH FIELD: one field of a target (triplet, tarball, processor,
# qemu or machine); fails for an architecture not in the table.
target() {
  local column
  case $2 in
  triplet) column=2 ;; tarball) column=3 ;; processor) column=4 ;; qemu) column=5 ;;
  machine) column=6 ;;
  *) echo "targets.sh: no field $2" >&2; return 2 ;;
  esac
  awk -v arch="$1" -v column="$column" '
    !/^#/ && $1 == arch {
      value = $column
      if (column == 6) for (i = 7; i <= NF; i++) value = value " " $i
      print value; found = 1; exit
    }
    END { exit !found }' "$targets_table"
}

# The target that an ELF program is for, by the Machine in its header; fails
# for one of no target.
target_of() {
  local machine arch
  machine=$(readelf -W -h "$1" | sed -n 's/^ *Machine: *//p')
  for arch in $(targets); do
    [ "$(target "$arch" machine)" = "$machine" ] && { echo "$arch"; return 0; }
  done
  return 1
}

# This machine's own target, built natively: Debian's name for it, or where
# there is no dpkg the target of its processor.
native_target() {
  dpkg --print-architecture 2> /dev/null ||
    awk -v machine="$(uname -m)" '!/^#/ && $4 == machine { print $1 }' "$targets_table"
}
