#!/usr/bin/env bash
# Makes the web download: a zip of the page's folder as NAME/, every entry
# stamped with the source's time (SOURCE_DATE_EPOCH, else the commit's) and
# in a fixed order, so that the same page makes the same zip to the byte.
# Usage: zip.sh PAGE-FOLDER SOURCE-DIR NAME OUTPUT.zip
set -euo pipefail
page=$1
src=$2
name=$3
out=$(realpath -m "$4")
: "${SOURCE_DATE_EPOCH:=$(git -C "$src" log -1 --format=%ct 2> /dev/null || stat -c %Y "$src/CMakeLists.txt")}"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
cp "$page"/* "$stage/$name/"
chmod 0755 "$stage/$name"
chmod 0644 "$stage/$name"/*
touch -d "@$SOURCE_DATE_EPOCH" "$stage/$name" "$stage/$name"/*
rm -f "$out" "$out.new"
# -X: no owner or extra time fields; zip keeps times in local time, so UTC.
(cd "$stage" && TZ=UTC zip -X -q "$out.new" "$name/" $(ls "$name"/* | LC_ALL=C sort))
mv "$out.new" "$out"
