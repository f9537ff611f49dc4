#!/usr/bin/env bash
# Installs the program with cmake --install into a scratch prefix, and with
# make install and make uninstall into a PREFIX under a DESTDIR; then takes
# the release in DIST (make release): checks its sums, checks its Debian
# package with lintian, installs it, reads the manual page with man, plays a
# short game with the installed program and removes the package again; plays
# its static program in an empty root; checks every program's hardening; and
# unpacks its source archive into an empty folder, checks that it holds the
# committed tree and nothing else, and plays a game there with make play,
# which builds no test program.
# Needs root for dpkg. Usage: package_test.sh path/to/build path/to/dist
set -u
build=$(realpath "$1")
dist=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() { # description, then a command that must succeed
  local what=$1
  shift
  if "$@" > "$work/out" 2>&1; then passed=$((passed + 1)); else
    failed=$((failed + 1))
    echo "FAIL: $what"
    tail -20 "$work/out"
  fi
}

check "cmake --install" cmake --install "$build" --prefix "$work/prefix"
check "bin/wraptail installed" test -x "$work/prefix/bin/wraptail"
check "share/man/man6/wraptail.6 installed" test -f "$work/prefix/share/man/man6/wraptail.6"

# make install and uninstall, into a prefix of its own under a DESTDIR that
# holds a file of someone else's, which uninstall must leave.
staged=$work/dest/opt/wt
mkdir -p "$staged/bin"
touch "$staged/bin/someone-elses"
check "make install PREFIX DESTDIR" make -C "$here/.." install PREFIX=/opt/wt DESTDIR="$work/dest"
check "make install: the program and the manual page, and nothing else" \
  sh -c "cd '$work/dest' && [ \"\$(find . -type f | sort | tr '\n' ' ')\" = './opt/wt/bin/someone-elses ./opt/wt/bin/wraptail ./opt/wt/share/man/man6/wraptail.6 ' ]"
check "make install: the program plays" sh -c "printf ddx | '$staged/bin/wraptail' | grep -c '^Score:0\$' | grep -qx 3"
check "make install: the program is hardened" bash "$here/hardening_test.sh" "$staged/bin/wraptail"
check "make uninstall PREFIX DESTDIR" make -C "$here/.." uninstall PREFIX=/opt/wt DESTDIR="$work/dest"
check "make uninstall: what install put there is gone, and nothing else" \
  sh -c "cd '$work/dest' && [ \"\$(find . -type f)\" = ./opt/wt/bin/someone-elses ] && [ -d opt/wt/share/man/man6 ]"

sums=$(ls "$dist" | grep -vxc SHA256SUMS)
check "SHA256SUMS holds every file of the release and its sum" \
  sh -c "cd '$dist' && [ \$(wc -l < SHA256SUMS) = $sums ] && sha256sum --strict -c SHA256SUMS"
deb=$(ls "$dist"/wraptail_*.deb 2> /dev/null | head -1)
check "the release has a .deb" test -n "$deb"
if [ -n "$deb" ]; then
  # The maintainer's address is a placeholder until a packager gives one.
  lintian --no-tag-display-limit "$deb" > "$work/lintian" 2>&1
  check "lintian finds nothing but the placeholder address" \
    sh -c "! grep -Ev '^[EW]: wraptail: bogus-mail-host' '$work/lintian' | grep -E '^[EW]:'"
  check "dpkg -i" dpkg -i "$deb"
  check "man wraptail shows the page" sh -c "MANPAGER=cat MANWIDTH=80 man wraptail | grep -Eq 'wraptail +- +steer +a +head'"
  check "the licence is installed" grep -q '^License: Expat' /usr/share/doc/wraptail/copyright
  check "the installed program plays" sh -c "printf 'ddx' | /usr/games/wraptail > /dev/null"
  check "the installed program is hardened" bash "$here/hardening_test.sh" /usr/games/wraptail
  check "dpkg -r" dpkg -r wraptail
fi

# The static program for any Linux: one folder of the tarball's name with
# the program, its manual page, the README and the licence; the program
# needs no library, is hardened, and plays in a root that holds it alone.
for tarball in "$dist"/wraptail-*-linux-x86_64.tar.gz; do
  name=$(basename "$tarball" .tar.gz)
  check "$name: unpacks" tar -xzf "$tarball" -C "$work"
  check "$name: its folder holds wraptail, wraptail.6, README.md and LICENSE" \
    sh -c "[ \"\$(tar -tzf '$tarball' | sort | tr '\n' ' ')\" = '$name/ $name/LICENSE $name/README.md $name/wraptail $name/wraptail.6 ' ]"
  check "$name: statically linked" sh -c "file '$work/$name/wraptail' | grep -q 'statically linked'"
  check "$name: hardened" bash "$here/hardening_test.sh" "$work/$name/wraptail"
  mkdir "$work/root"
  cp "$work/$name/wraptail" "$work/root/"
  check "$name: plays ddx in an empty root" \
    sh -c "printf ddx | env -i chroot '$work/root' /wraptail | grep -c '^Score:0\$' | grep -qx 3"
done

source=$(ls "$dist"/wraptail-*.tar.gz 2> /dev/null | head -1)
check "the release has a source archive" test -n "$source"
if [ -n "$source" ]; then
  top=$(basename "$source" .tar.gz)
  mkdir "$work/unpacked"
  check "the source archive unpacks" tar -xzf "$source" -C "$work/unpacked"
  # The committed tree, where this runs in a checkout.
  if git -C "$here" rev-parse HEAD > /dev/null 2>&1; then
    git -C "$here" ls-tree -r --full-tree --name-only HEAD | sort > "$work/committed"
    (cd "$work/unpacked/$top" && find . -type f | sed 's|^\./||' | sort) > "$work/archived"
    check "the source archive holds the committed tree and nothing else" cmp "$work/committed" "$work/archived"
  fi
  check "make play in the unpacked source plays ddx" \
    sh -c "cd '$work/unpacked/$top' && printf ddx | make play > '$work/played' 2>&1 && [ \$(grep -c '^Score:0\$' '$work/played') = 3 ]"
  check "make play builds the game and no test program" \
    sh -c "[ -x '$work/unpacked/$top/build/wraptail' ] && [ -z \"\$(find '$work/unpacked/$top/build' -name '*_test' -type f)\" ]"
fi

echo "package_test: $passed passed, $failed failed"
[ "$failed" = 0 ]
