#!/usr/bin/env bash
# The picture in the README is a real frame: the last one that the built game
# draws for the keys in tests/program/readme.keys, to the character.
# Usage: readme_test.sh path/to/wraptail
set -u
here=$(dirname "$(realpath "$0")")
game=$1
# The README's first block indented by four spaces that starts with a wall.
shown=$(awk '/^    #/ { found = 1 } found && !/^    / { exit } found { print substr($0, 5) }' "$here/../../README.md")
drawn=$(timeout 120 "$game" < "$here/readme.keys" | tail -n 20 | LC_ALL=C sed 's/^\x1b\[H\x1b\[2J//')
if [ -n "$drawn" ] && [ "$shown" = "$drawn" ]; then
  echo "readme_test: the README's frame is the game's"
  exit 0
fi
echo "readme_test: the README's frame is not the game's last frame for tests/program/readme.keys:"
diff <(printf '%s\n' "$shown") <(printf '%s\n' "$drawn")
exit 1
