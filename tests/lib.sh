# The shell tests' library: counting checks and the closing line, waiting
# for what a test must see, Wine's environment and its paths, and checks of
# text read back from a screen. Sourced, not run.

# Counting. ok counts a check passed; bad counts one failed and says why,
# naming the case when $case is set; check WHAT COMMAND... counts whether
# COMMAND succeeds, showing the end of its output when it does not.
passed=0
failed=0
ok() { passed=$((passed + 1)); }
bad() {
  failed=$((failed + 1))
  echo "FAIL${case:+ [$case]}: $*"
}
check() {
  local what=$1 output
  shift
  if output=$("$@" 2>&1); then ok; else
    bad "$what"
    [ -z "$output" ] || printf '%s\n' "$output" | tail -20
  fi
}
# The closing line of the test NAME; fails when a check failed or none ran.
closing_line() {
  echo "$1: $passed passed, $failed failed"
  [ "$failed" = 0 ] && [ "$passed" -gt 0 ]
}

# Waiting. Every wait is for something the test must see, up to two minutes:
# a loaded machine may start a program many seconds late, and a passing run
# never waits the deadline out.
# wait_until COMMAND...: polls the command until it succeeds, or gives up.
wait_until() {
  local i
  for ((i = 0; i < 2400; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
# wait_for FILE [TEXT]: waits for FILE to exist, and to hold TEXT if given.
holds() { [ -e "$1" ] && { [ -z "${2:-}" ] || grep -q -- "$2" "$1"; }; }
wait_for() { wait_until holds "$@"; }

# Wine. Its programs run unattended, in a prefix of the tests' own unless
# WINEPREFIX names another.
wine_environment() {
  export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/wraptail-wine-$(id -u)}
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}
# A path as Windows programs take it: on Windows itself (MSYS2's bash) as
# cygpath gives it, under Wine on its drive Z:.
winpath() {
  if command -v cygpath > /dev/null; then cygpath -w "$1"; else printf 'Z:%s' "${1//\//\\}"; fi
}

# Screens. drop_blank_tail: standard input without the blank lines after its
# last text.
drop_blank_tail() {
  awk 'NF { last = NR } { line[NR] = $0 } END { for (i = 1; i <= last; i++) print line[i] }'
}

# True when standard input is exactly one whole frame: a wall, 17 board rows
# of 20 cells between walls, a wall, and the score line.
one_whole_frame() {
  local text wall=######################
  text=$(cat)
  [ "$(printf '%s\n' "$text" | wc -l)" = 20 ] &&
    [ "$(printf '%s\n' "$text" | sed -n '1p;19p')" = "$(printf '%s\n' "$wall" "$wall")" ] &&
    [ "$(printf '%s\n' "$text" | sed -n 2,18p | grep -cE '^#[ oOF]{20}#$')" = 17 ] &&
    printf '%s\n' "$text" | sed -n 20p | grep -qE '^Score:[0-9]+$'
}

# The notice of a hold as a console of COLUMNS x ROWS shows it from its top:
# each line cut to the columns, no more lines than the rows.
notice_in() {
  printf '%s\n' 'Terminal too small:' "$1x$2." 'Make it at least' '22x21 to play on;' 'x quits.' |
    cut -c "1-$1" | head -n "$2"
}
