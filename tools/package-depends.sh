#!/usr/bin/env bash
# Prints the Depends of a Debian package that holds PROGRAM, for any of
# Debian's architectures, as dpkg-shlibdeps computes it on that system: each
# library the program needs, as the package that ships it, at the least
# version that has every symbol version the program needs of it. dpkg-shlibdeps
# itself cannot do this for a cross-built program, since this machine holds
# no symbols files of the other architecture's packages; the least version of
# a symbol version is the same on every architecture, so this machine's own
# symbols files give it (the cross compiler's own, for its runtime, where
# there is one). A symbol version they lack is that architecture's own
# (GLIBC_2.4 and CXXABI_ARM_1.3.3 on armhf), which every release of the
# package there has had, so it sets no minimum.
# Usage: tools/package-depends.sh PROGRAM
set -euo pipefail
program=$1
info=/var/lib/dpkg/info

# The package of each library a program may need, and its symbols file here.
package_of() {
  case $1 in
  libc.so.6 | libm.so.6 | ld-linux*.so.*) echo libc6 ;;
  libstdc++.so.6) echo libstdc++6 ;;
  libgcc_s.so.1) echo libgcc-s1 ;;
  *) echo "package-depends: no package known for $1" >&2; return 1 ;;
  esac
}
symbols_of() {
  local file
  for file in "$info/$1-$arch-cross.symbols" "$info/$1:$(dpkg --print-architecture).symbols" \
    "$info/$1.symbols"; do
    [ -r "$file" ] && { echo "$file"; return; }
  done
  echo "package-depends: no symbols file for $1" >&2
  return 1
}

# The program's architecture, as Debian names it.
. "$(dirname "$(realpath "$0")")/targets.sh"
arch=$(target_of "$program") || arch=$(native_target)

# "LIBRARY VERSION" for every symbol version the program needs.
needs=$(readelf -W -V "$program" | awk '
  /File: / { for (i = 1; i <= NF; i++) if ($i == "File:") file = $(i + 1) }
  /Name: / && file != "" { for (i = 1; i <= NF; i++) if ($i == "Name:") print file, $(i + 1) }')
libraries=$(readelf -W -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

depends=()
for package in $(for library in $libraries; do package_of "$library"; done | sort -u); do
  symbols=$(symbols_of "$package")
  least=
  while read -r library node; do
    [ "$(package_of "$library")" = "$package" ] || continue
    version=$(awk -v want="$node@$node" '$1 == want { print $2; exit }' "$symbols")
    [ -n "$version" ] || continue
    if [ -z "$least" ] || dpkg --compare-versions "$version" gt "$least"; then least=$version; fi
  done <<< "$needs"
  depends+=("$package${least:+ (>= $least)}")
done
(IFS=,; echo "${depends[*]}" | sed 's/,/, /g')
