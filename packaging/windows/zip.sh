#!/usr/bin/env bash
# Makes the Windows download: a zip of wraptail.exe with LICENSE.txt and
# README.txt, both with CRLF line ends, every entry stamped with the source's
# time (SOURCE_DATE_EPOCH, else the commit's), so that the same program makes
# the same zip to the byte.
# Usage: zip.sh path/to/wraptail.exe SOURCE-DIR OUTPUT.zip
set -euo pipefail
exe=$1
src=$2
out=$(realpath -m "$3")
: "${SOURCE_DATE_EPOCH:=$(git -C "$src" log -1 --format=%ct 2> /dev/null || stat -c %Y "$src/CMakeLists.txt")}"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$exe" "$stage/wraptail.exe"
sed 's/$/\r/' "$src/LICENSE" > "$stage/LICENSE.txt"
sed 's/$/\r/' "$src/packaging/windows/README.txt" > "$stage/README.txt"
chmod 0755 "$stage/wraptail.exe"
chmod 0644 "$stage/LICENSE.txt" "$stage/README.txt"
touch -d "@$SOURCE_DATE_EPOCH" "$stage"/*
rm -f "$out" "$out.new"
# -X: no owner or extra time fields; zip keeps times in local time, so UTC.
(cd "$stage" && TZ=UTC zip -X -q "$out.new" wraptail.exe LICENSE.txt README.txt)
mv "$out.new" "$out"
