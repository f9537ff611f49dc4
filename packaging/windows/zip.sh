#!/usr/bin/env bash
# Makes the Windows download: a zip of wraptail.exe with LICENSE.txt and
# README.txt, both with CRLF line ends, stamped with the source's time
# (tools/stamped-zip.sh), so that the same program makes the same zip.
# Usage: zip.sh path/to/wraptail.exe SOURCE-DIR OUTPUT.zip
set -euo pipefail
exe=$1
src=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$exe" "$stage/wraptail.exe"
sed 's/$/\r/' "$src/LICENSE" > "$stage/LICENSE.txt"
sed 's/$/\r/' "$src/packaging/windows/README.txt" > "$stage/README.txt"
chmod 0755 "$stage/wraptail.exe"
chmod 0644 "$stage/LICENSE.txt" "$stage/README.txt"
bash "$src/tools/stamped-zip.sh" "$src" "$stage" "$3" wraptail.exe LICENSE.txt README.txt
