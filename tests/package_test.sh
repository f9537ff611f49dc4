#!/usr/bin/env bash
# Installs the program with cmake --install into a scratch prefix, then builds
# the Debian package, checks it with lintian, installs it, reads the manual
# page with man and plays a short game with the installed program, and removes
# the package again. Needs root for dpkg. Usage: package_test.sh path/to/build
set -u
build=$(realpath "$1")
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
    head -20 "$work/out"
  fi
}

check "cmake --install" cmake --install "$build" --prefix "$work/prefix"
check "bin/wraptail installed" test -x "$work/prefix/bin/wraptail"
check "share/man/man6/wraptail.6 installed" test -f "$work/prefix/share/man/man6/wraptail.6"

check "cpack -G DEB" sh -c "cd '$work' && cpack -G DEB --config '$build/CPackConfig.cmake'"
deb=$(ls "$work"/wraptail_*.deb 2> /dev/null | head -1)
check "a .deb was made" test -n "$deb"
if [ -n "$deb" ]; then
  # The maintainer's address is a placeholder until a packager gives one.
  lintian --no-tag-display-limit "$deb" > "$work/lintian" 2>&1
  check "lintian finds nothing but the placeholder address" \
    sh -c "! grep -Ev '^[EW]: wraptail: bogus-mail-host' '$work/lintian' | grep -E '^[EW]:'"
  check "dpkg -i" dpkg -i "$deb"
  check "man wraptail shows the page" sh -c "MANPAGER=cat MANWIDTH=80 man wraptail | grep -Eq 'wraptail +- +steer +a +head'"
  check "the licence is installed" grep -q '^License: Expat' /usr/share/doc/wraptail/copyright
  check "the installed program plays" sh -c "printf 'ddx' | /usr/games/wraptail > /dev/null"
  check "dpkg -r" dpkg -r wraptail
fi

echo "package_test: $passed passed, $failed failed"
[ "$failed" = 0 ]
