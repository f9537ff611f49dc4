#!/usr/bin/env bash
# Makes the web download: a zip of the page's folder as NAME/, its entries in
# a fixed order and stamped with the source's time (tools/stamped-zip.sh).
# Usage: zip.sh PAGE-FOLDER SOURCE-DIR NAME OUTPUT.zip
set -euo pipefail
page=$1
src=$2
name=$3
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
cp "$page"/* "$stage/$name/"
chmod 0755 "$stage/$name"
chmod 0644 "$stage/$name"/*
bash "$src/tools/stamped-zip.sh" "$src" "$stage" "$4" "$name/" $(cd "$stage" && ls "$name"/* | LC_ALL=C sort)
