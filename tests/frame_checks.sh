# Checks of text read back from a screen, shared by the tests that play the
# game in tmux panes and in Windows console windows. Sourced, not run.

# Standard input without the blank lines after its last text.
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
