#!/usr/bin/env bash
# Makes the release of the commit checked out twice, from two fresh clones in
# two other folders, one after the other, the second with another umask and
# time zone, and checks that both give the same SHA256SUMS. Where they differ,
# diffoscope (Debian's package) shows how, when it is installed.
# Usage: tests/reproducible_test.sh (from anywhere in the checkout)
set -u
root=$(git -C "$(dirname "$0")" rev-parse --show-toplevel) || exit 1
commit=$(git -C "$root" rev-parse HEAD) || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

release() { # release FOLDER: a clone of the commit there, and its release
  git clone -q --no-local "$root" "$1" && git -C "$1" checkout -q --detach "$commit" &&
    bash "$1/tools/release.sh" > "$1.log" 2>&1 || { echo "FAIL: make release in $1: $(tail -5 "$1.log")"; return 1; }
}
release "$work/first/wraptail" || exit 1
(umask 077 && TZ=Asia/Kathmandu release "$work/second/place/wraptail-again") || exit 1

one=$work/first/wraptail/dist
two=$work/second/place/wraptail-again/dist
if cmp -s "$one/SHA256SUMS" "$two/SHA256SUMS"; then
  echo "reproducible_test: the two releases are the same:"
  cat "$one/SHA256SUMS"
  exit 0
fi
echo "FAIL: the two releases differ:"
diff "$one/SHA256SUMS" "$two/SHA256SUMS"
for file in "$one"/*; do
  cmp -s "$file" "$two/${file##*/}" && continue
  if command -v diffoscope > /dev/null; then
    diffoscope "$file" "$two/${file##*/}" | head -100
  else
    echo "${file##*/} differs; install diffoscope to see how"
  fi
done
exit 1
