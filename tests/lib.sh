# The shell tests' library: counting checks and the closing line, waiting
# for what a test must see, tying what a test starts to its life, tmux
# panes, Wine's environment and its paths, checks of text read back from a
# screen, the games running, and a free port. The arcade's tests add
# tests/arcade/lib.sh.
# Sourced, not run.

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

# Waiting. Every wait is for something the test must see, up to two minutes
# (WRAPTAIL_WAIT seconds, if set: a shorter deadline for a run made to fail):
# a loaded machine may start a program many seconds late, and a passing run
# never waits the deadline out.
# wait_until COMMAND...: polls the command until it succeeds, or gives up.
wait_until() {
  local i
  for ((i = 0; i < ${WRAPTAIL_WAIT:-120} * 20; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
# wait_for FILE [TEXT]: waits for FILE to exist, and to hold TEXT if given.
holds() { [ -e "$1" ] && { [ -z "${2:-}" ] || grep -q -- "$2" "$1"; }; }
wait_for() { wait_until holds "$@"; }

# Tying. Everything a test starts ends with it, even when the test is killed
# with SIGKILL and no trap of its runs. tie_to_test puts a mark of the test's
# own in its environment, which every program it starts inherits (a server
# that daemonizes, the programs in a tmux pane, a browser), and starts a
# watcher outside the test's process tree that, once the test's process has
# gone, ends every process bearing the mark with everything below it. A
# program that writes over its environment's memory (sshd, for its process
# title) is named to the watcher with tied PID. end_tied ends all of it at
# once, for the test's EXIT trap, so that nothing is left when the test
# returns. The watcher reads each process's environment from /proc, so it
# runs on Linux; elsewhere the EXIT trap alone ends what the test started.
tie_library=${BASH_SOURCE[0]}
tie_to_test() {
  WRAPTAIL_TIE=$$-$(date +%s%N)
  export WRAPTAIL_TIE
  tie_list=${TMPDIR:-/tmp}/wraptail-tied-$WRAPTAIL_TIE
  : > "$tie_list"
  [ -r /proc/self/environ ] && command -v setsid > /dev/null || return 0
  # The watcher bears no mark, holds none of the test's descriptors (ctest
  # waits for its output to close) and has a session of its own, out of
  # reach of what ends the test's process group.
  env -u WRAPTAIL_TIE setsid -f bash -c '. "$1"; watch "$2" "$3" "$4"' \
    watcher "$tie_library" $$ "$WRAPTAIL_TIE" "$tie_list" < /dev/null > /dev/null 2>&1
}
tied() { printf '%s\n' "$@" >> "$tie_list"; }
# The watcher's loop: watch PID MARK LIST. It says where it is (LIST.watcher)
# and then goes on only while LIST is there, so that end_tied, which removes
# LIST before it reads that, never misses it.
watch() {
  echo $$ > "$3.watcher"
  [ -e "$3" ] || exit 0
  while running "$1"; do sleep 0.2; done
  end_tie "$2" "$3"
  rm -f "$3.watcher"
}
# The watcher's session (its sleep too) ends first: the test is ending what
# it started itself.
end_tied() {
  local watcher
  mv "$tie_list" "$tie_list.ending" 2> /dev/null
  watcher=$(cat "$tie_list.watcher" 2> /dev/null) && kill -- "-$watcher" 2> /dev/null
  end_tie "$WRAPTAIL_TIE" "$tie_list.ending"
  rm -f "$tie_list.watcher"
}

# running PID: the process is there and not a zombie waiting to be reaped.
running() {
  local stat
  read -r stat 2> /dev/null < "/proc/$1/stat" || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}
# marked VARIABLE=VALUE [PID...]: the processes whose environment holds
# VARIABLE=VALUE or that are among the PIDs, and every process below them.
marked() {
  local mark=$1
  shift
  { (cd /proc && grep -lzx -- "$mark" [0-9]*/environ 2> /dev/null | sed 's,/environ$,,'); printf '%s\n' "$@"; } |
    sort -u | awk '
      FNR == NR { if ($1 != "") tied[$1] = 1; next }
      { pid = $1; sub(/.*\) /, ""); parent[pid] = $2 }
      END {
        do {
          grown = 0
          for (pid in parent) if (!(pid in tied) && (parent[pid] in tied)) { tied[pid] = 1; grown = 1 }
        } while (grown)
        for (pid in tied) if (pid in parent) print pid
      }' - <(cat /proc/[0-9]*/stat 2> /dev/null)
}
# end_tie MARK LIST: ends what marked finds for the mark and the PIDs in the
# file LIST, then removes LIST. Each may clean up on SIGTERM (tmux removes its
# socket, Xvfb its lock); what is still there 2 s later gets SIGKILL.
end_tie() {
  local pids i
  pids=$(marked "WRAPTAIL_TIE=$1" $(cat "$2" 2> /dev/null))
  [ -z "$pids" ] || kill -TERM $pids 2> /dev/null
  for ((i = 0; i < 40; i++)); do
    pids=$(marked "WRAPTAIL_TIE=$1" $(cat "$2" 2> /dev/null))
    [ -z "$pids" ] && break
    sleep 0.05
  done
  [ -z "$pids" ] || kill -KILL $pids 2> /dev/null
  rm -f "$2"
}

# tmux. A server of the test's own (tmux_server NAME; tm runs tmux on it),
# kept up by a session that lasts as long as the test's process: without
# it, the server exits with the last case's session, and the next case's
# new-session may reach the server while it is going ("server exited
# unexpectedly"). The pane helpers read the pane of the current $case.
tmux_server() {
  tmux_socket=$1
  tm new-session -d -s keep-server "tail --pid=$$ -f /dev/null"
}
tm() { tmux -L "$tmux_socket" -f /dev/null "$@"; }
screen() { tm capture-pane -p -t "$case"; }
shows() { screen | grep -q -- "$1"; }
title() { tm display-message -p -t "$case" '#{pane_title}'; }
cursor() { tm display-message -p -t "$case" '#{cursor_flag}'; }
# The pane's whole history and screen, without the blank lines below the
# last text.
history() { tm capture-pane -p -S - -E - -t "$case" | drop_blank_tail; }
# Board row 8 as shown: where the head starts. away is true once a frame
# shows the head away from its start cell; a still head never does, a moving
# one may pass through it now and then.
row8() { screen | sed -n 10p; }
away() { row8 | grep -q '^#.*#$' && [ "$(row8 | cut -c 12)" != O ]; }
# The shell function save NAME, for a pane's shell script: writes the
# terminal's settings (stty -g) to the file NAME in the folder $dir, whole
# (written aside, then renamed), then sets the pane's title to NAME, so that
# once the title shows, tmux has taken in everything the pane wrote before.
pane_save='save() { stty -g > "$dir/$1.new"; mv "$dir/$1.new" "$dir/$1"; printf '"'"'\033]2;%s\033\\'"'"' "$1"; }'

# ssh. ssh_server DIR starts an OpenSSH server of its own on 127.0.0.1, in
# the folder DIR (which it makes private): a host key and a user key
# (DIR/user_key) made there, the user's own account, nothing but public
# keys, its log in DIR/sshd.log. It sets ssh_port and ssh_pid and ties the
# server to the test (tie_to_test first); it fails if the server did not
# start. It also sets ssh_client, the client's command line with that key
# and no questions, to which a port, a destination and a command are added.
ssh_server() {
  local dir=$1 i
  ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/user_key"
  cp "$dir/user_key.pub" "$dir/authorized_keys"
  chmod 700 "$dir"
  mkdir -p /run/sshd 2> /dev/null
  ssh_pid=
  ssh_client=("$(command -v ssh)" -i "$dir/user_key" -o BatchMode=yes -o StrictHostKeyChecking=no
    -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR)
  # A free port: one that no socket listens on now, tried until the server
  # takes it.
  for i in $(seq 20); do
    ssh_port=$((20000 + RANDOM % 40000))
    ss -Htln "sport = :$ssh_port" | grep -q . && continue
    cat > "$dir/sshd_config" << CONFIG
Port $ssh_port
ListenAddress 127.0.0.1
HostKey $dir/host_key
AuthorizedKeysFile $dir/authorized_keys
PidFile $dir/sshd.pid
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AcceptEnv LANG
CONFIG
    : > "$dir/sshd.log"
    "$(command -v sshd || echo /usr/sbin/sshd)" -D -e -f "$dir/sshd_config" 2>> "$dir/sshd.log" &
    ssh_pid=$!
    tied "$ssh_pid" # its process title is written over its environment
    wait_until grep -q 'Server listening' "$dir/sshd.log" && return 0
    kill "$ssh_pid" 2> /dev/null
    ssh_pid=
  done
  return 1
}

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

# The games of the program $game running, whether there are none, and the
# first one's process; the parent of the process PID (a game's gate, in the
# arcade).
games() { pgrep -f "^$game\$" | wc -l; }
no_games() { [ "$(games)" = 0 ]; }
game_pid() { pgrep -f "^$game\$" | head -1; }
gate_of() { ps -o ppid= -p "$1" | tr -d ' '; }
# free_port: a port that no socket listens on now, in ours.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    ss -Htln "sport = :$port" | grep -q . || { echo "$port"; return; }
  done
}
