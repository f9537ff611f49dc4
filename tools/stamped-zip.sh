#!/usr/bin/env bash
# Zips the ENTRIES of folder STAGE, in the order given, into OUTPUT.zip, each
# stamped with the source's time (SOURCE_DATE_EPOCH, else the last commit's
# of SOURCE-DIR), so that the same files make the same zip to the byte.
# Usage: stamped-zip.sh SOURCE-DIR STAGE OUTPUT.zip ENTRY...
set -euo pipefail
src=$1
stage=$2
out=$(realpath -m "$3")
shift 3
: "${SOURCE_DATE_EPOCH:=$(git -C "$src" log -1 --format=%ct 2> /dev/null || stat -c %Y "$src/CMakeLists.txt")}"
for entry; do touch -d "@$SOURCE_DATE_EPOCH" "$stage/$entry"; done
rm -f "$out" "$out.new"
# -X: no owner or extra time fields; zip keeps times in local time, so UTC.
(cd "$stage" && TZ=UTC zip -X -q "$out.new" "$@")
mv "$out.new" "$out"
