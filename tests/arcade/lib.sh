# The arcade's tests' library, on tests/lib.sh, which it sources: the
# arcade's sshd as shipped with the gate beside the game, the start that
# most of its tests share, clients in tmux panes and what they are told, and
# the games running. Sourced, not run.
arcade_library=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
. "$arcade_library/../lib.sh"

# The arcade. arcade_server DIR PORT [SETTING...] starts the arcade's sshd as
# shipped (arcade/sshd_config) on 127.0.0.1:PORT, in the folder DIR, with
# the gate and the game copied there (from $arcade_gate and $arcade_game) and
# its host key DIR/host_key (made unless there). Each SETTING NAME=VALUE
# replaces the shipped one of the gate's settings on its SetEnv line (where
# the test adds WRAPTAIL_ARCADE_RUN, WRAPTAIL_ARCADE_GAME and
# WRAPTAIL_ARCADE_SCORES, for DIR); a line "Keyword value" replaces the
# shipped one, but for Port, ListenAddress and Match lines and lines
# indented under a Match, which are added at the end. The accounts play and
# watch are made for the server alone: the server runs in a mount namespace
# of its own, whose /etc is a copy of the host's with them added, so the
# host's accounts are untouched, nothing of it outlives the server and
# nothing done to the host's /etc meanwhile reaches it. Its /dev has the
# host's devices, terminals of its own and a /dev/log of the test's own, so
# that sshd logs as the arcade does on a host with a system log; a reader
# writes each message to DIR/sshd.log, one a line, as it came. Needs root.
# It sets arcade_pid, ties it to the test and fails if the server did not
# start.
arcade_server() {
  local dir=$1 port=$2 setenv uid extra=() setting name
  shift 2
  mkdir -p "$dir/run" "$dir/home" /run/sshd
  chmod 755 "$dir" "$dir/home"
  [ -e "$dir/host_key" ] || ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key"
  install -m 755 "$arcade_gate" "$dir/gate"
  install -m 755 "$arcade_game" "$dir/wraptail"
  # Unused uids for play and for watch, which is of play's group.
  for ((uid = 61000; ; uid++)); do
    getent passwd "$uid" > /dev/null || getent passwd "$((uid + 1))" > /dev/null || break
  done
  grep -vE '^(play|watch):' /etc/passwd > "$dir/passwd"
  echo "play:x:$uid:$uid:wraptail arcade:$dir/home:$dir/gate" >> "$dir/passwd"
  echo "watch:x:$((uid + 1)):$uid:wraptail arcade:$dir/home:$dir/gate" >> "$dir/passwd"
  grep -vE '^(play|watch):' /etc/group > "$dir/group"
  echo "play:x:$uid:" >> "$dir/group"
  grep -vE '^(play|watch):' /etc/shadow > "$dir/shadow"
  echo "play::19000:0:99999:7:::" >> "$dir/shadow"
  echo "watch::19000:0:99999:7:::" >> "$dir/shadow"
  chmod 600 "$dir/shadow"
  chown "$uid:$uid" "$dir/run"
  chmod 770 "$dir/run"
  install -d -o "$uid" -g "$uid" -m 700 "$dir/scores"
  setenv=$(sed -n 's/^SetEnv //p' "$arcade_config")
  setenv+=" WRAPTAIL_ARCADE_RUN=$dir/run WRAPTAIL_ARCADE_GAME=$dir/wraptail WRAPTAIL_ARCADE_SCORES=$dir/scores/scores.db"
  local replace=()
  for setting in "$@"; do
    case $setting in
    Port\ * | ListenAddress\ * | Match\ * | \ *) extra+=("$setting") ;;
    *\ *) replace+=(-e "s|^${setting%% *} .*|$setting|") ;;
    *)
      name=${setting%%=*}
      setenv=$(printf '%s\n' $setenv | grep -v "^$name=" | tr '\n' ' ')
      setenv+=" $setting"
      ;;
    esac
  done
  sed -e "s|^Port 2222\$|Port $port|" -e "s|^HostKey .*|HostKey $dir/host_key|" \
    -e "s|^PidFile .*|PidFile $dir/sshd.pid|" -e "s|^ForceCommand .*|ForceCommand $dir/gate|" \
    -e "s|^SetEnv .*|SetEnv $setenv|" "${replace[@]}" "$arcade_config" > "$dir/sshd_config"
  { echo "ListenAddress 127.0.0.1"; printf '%s\n' "${extra[@]}"; } >> "$dir/sshd_config"
  : > "$dir/sshd.log"
  rm -f "$dir/log.socket"
  python3 "$arcade_library/probe.py" syslog "$dir/log.socket" "$dir/sshd.log" &
  tied $!
  wait_until test -S "$dir/log.socket"
  mkdir -p "$dir/etc" "$dir/dev"
  # (The accounts' files are written into the copy, so that each keeps the
  # owner and mode of the host's.)
  unshare --mount --propagation private sh -c 'set -e
    mount -t tmpfs -o mode=755 etc "$1/etc"
    cp -a /etc/. "$1/etc/"
    for file in passwd shadow group; do cat "$1/$file" > "$1/etc/$file"; done
    mount -t tmpfs -o mode=755 dev "$1/dev"
    for node in null zero full random urandom tty log; do : > "$1/dev/$node"; done
    for node in null zero full random urandom tty; do mount --bind "/dev/$node" "$1/dev/$node"; done
    mount --bind "$1/log.socket" "$1/dev/log"
    mkdir "$1/dev/pts"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$1/dev/pts"
    ln -s pts/ptmx "$1/dev/ptmx"
    ln -s /proc/self/fd "$1/dev/fd"
    mount --move "$1/etc" /etc
    mount --move "$1/dev" /dev
    exec "$2" -D -f "$1/sshd_config"' arcade "$dir" "$(command -v sshd || echo /usr/sbin/sshd)" 2>> "$dir/sshd.log" &
  arcade_pid=$!
  tied "$arcade_pid"
  wait_until eval 'grep -q "Server listening" "$dir/sshd.log" || ! running "$arcade_pid"'
  grep -q 'Server listening' "$dir/sshd.log"
}
# arcade_test GAME [TMUX]: the start of a test of the arcade: a skip (77)
# unless root, the gate built beside the game GAME (in arcade/ of its build
# folder), the shipped configuration and the game for arcade_server, and the
# test's folder $work (open to the arcade's account), tied to the test with
# a tmux server of its own named TMUX, if given.
arcade_test() {
  [ "$(id -u)" = 0 ] || { echo "$(basename "$0"): needs root, to make the arcade's account"; exit 77; }
  arcade_game=$(realpath "$1")
  arcade_gate=$(dirname "$arcade_game")/arcade/gate
  arcade_config=$arcade_library/../../arcade/sshd_config
  work=$(mktemp -d)
  chmod 755 "$work"
  tie_to_test
  trap 'end_tied; rm -rf "$work"' EXIT
  [ -z "${2:-}" ] || tmux_server "$2"
}
# The client's command line for a player with no key, to which options, a
# port and a destination are added.
player=("$(command -v ssh)" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR
  -o PubkeyAuthentication=no -o BatchMode=yes)
# player_in_pane NAME [ENV=VALUE...] -- [ARGUMENT...]: a client in a pane
# of its own named NAME (an 80x24 terminal), with the environment given,
# logging in as play@127.0.0.1 (as $account and at $destination, if set;
# watcher_in_pane logs in as watch) with the arguments
# given after the destination (options, then a command); once it ends, its
# status is in $work/NAME.status. The pane is the current case's. The client
# is the test's array client (player's, and a port), its files in the
# test's $work.
player_in_pane() {
  local name=$1 environment=()
  shift
  while [ "$1" != -- ]; do environment+=("$1"); shift; done
  shift
  printf '%q ' env "${environment[@]}" "${client[@]}" "${account:-play}@${destination:-127.0.0.1}" "$@" > "$work/$name.sh"
  printf '\necho $? > %q\n' "$work/$name.status" >> "$work/$name.sh"
  case=$name
  tm new-session -d -s "$name" -x 80 -y 24 "bash $work/$name.sh 2> $work/$name.err; sleep 600"
}
watcher_in_pane() { account=watch player_in_pane "$@"; }
# The current case's pane shows a game; its client has ended. (The games
# running and their gates: games, no_games, game_pid, gate_of in lib.sh.)
playing() { shows '^Score:[0-9]'; }
ended() { [ -e "$work/$case.status" ]; }
# arcade_start NAME GAME [SETTING...]: the start of a test NAME_test of the
# arcade: arcade_test GAME with a tmux server of the test's own, then its
# arcade in $arcade on a free port $port, with arcade_server's SETTINGs;
# $client is a player's command line to it, $game the game it runs. A test
# whose arcade does not start fails and ends. ($probe is the tests' probe.)
arcade_start() {
  local name=$1
  arcade_test "$2" "wraptail-$name-$$"
  shift 2
  arcade_up "$name" "$@"
}
# arcade_up NAME [SETTING...]: arcade_start's second half, for a test that
# must set up its settings once $work is there.
arcade_up() {
  local name=$1
  shift
  arcade_name=$name
  port=$(free_port)
  arcade=$work/arcade
  arcade_server "$arcade" "$port" "$@" ||
    { bad "the arcade did not start: $(tail -3 "$arcade/sshd.log")"; closing_line "${name}_test"; exit; }
  client=("${player[@]}" -p "$port")
  game=$arcade/wraptail
}
probe=$arcade_library/probe.py
# told PANE LINE: the client of the pane PANE, from now on the current
# case's, has ended, with LINE on its screen.
told() {
  case=$1
  wait_until ended && screen | grep -qxF -- "$2"
}
# The tests that record each attempt as they go: attempt is the current
# one; fail WHY counts a check of it failed, got WHAT prints what it got, as
# "NAME_test: ATTEMPT: WHAT".
fail() { case=$attempt bad "$@"; }
got() { echo "${arcade_name}_test: $attempt: $*"; }
# What the account $account serves: served, the current case's pane shows
# it (a game for play, the list of games for watch); sessions, how many it
# serves now; no_sessions, none.
watch_uid() { echo $(($(stat -c %u "$arcade/run") + 1)); }
served() { if [ "$account" = play ]; then playing; else shows '^wraptail: the games being played now$'; fi; }
sessions() {
  if [ "$account" = play ]; then games; else pgrep -U "$(watch_uid)" -f "^gate -c $arcade/gate\$" | wc -l; fi
}
no_sessions() { [ "$(sessions)" = 0 ]; }
