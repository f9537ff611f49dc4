#!/usr/bin/env bash
# The arcade against clients that hold what they do not play. Its sshd with
# the shipped configuration and the gate (10 games, 2 from one address, 200 s
# with no key) runs in a network of the test's own: a network namespace
# whose loopback has 127.0.0.0/8 and the IPv6 network 2001:db8:1::/48, any
# address of which a client may take. The test's /etc is a copy of the
# host's, in a mount namespace of its own.
# - /etc/passwd renamed over beside the running arcade: new players play.
# - One IPv6 /64 is one address, to the gate's places and to sshd's limit
#   on connections logging in.
# - Logins that hold no game (ssh -N, a master connection kept after its
#   game) are let go, and a new player from their address plays meanwhile.
# - A player whose client is stopped, whose terminal answers nothing, or
#   whose link has died (every packet of its address dropped) loses the
#   game and its places within 60 s, and sshd's processes go within 75 s;
#   a watcher whose client is stopped on the list is let go within 40 s.
# - A user name holding a line end reaches the log escaped.
# Needs root.
# Usage: abuse_test.sh path/to/wraptail
set -u
if [ "${WRAPTAIL_OWN_NETWORK:-}" != $$ ]; then
  [ "$(id -u)" = 0 ] || { echo "abuse_test.sh: needs root, for a network and the arcade's account of its own"; exit 77; }
  WRAPTAIL_OWN_NETWORK=$$ exec unshare --net --mount --propagation private -- bash "$0" "$@"
fi
ip link set lo up
ip -6 route add local 2001:db8:1::/48 dev lo
sysctl -qw net.ipv6.ip_nonlocal_bind=1
etc=$(mktemp -d)
mount -t tmpfs -o mode=755 etc "$etc" && cp -a /etc/. "$etc/" && mount --move "$etc" /etc && rmdir "$etc" ||
  { echo "abuse_test.sh: no copy of /etc of its own"; exit 1; }

. "$(dirname "$(realpath "$0")")/lib.sh"
six=2001:db8:1:2::1
arcade_start abuse "$1" WRAPTAIL_ARCADE_GAMES=10 WRAPTAIL_ARCADE_PER_ADDRESS=2 WRAPTAIL_ARCADE_IDLE=200 \
  "ListenAddress $six"
# now: ms since the epoch; since MS: seconds since then, to a tenth.
now() { date +%s%3N; }
since() { awk -v ms=$(($(now) - $1)) 'BEGIN { printf "%.1f", ms / 1000 }'; }
# within SECONDS LIMIT: the seconds are at most the limit.
within() { awk -v s="$1" -v limit="$2" 'BEGIN { exit !(s <= limit) }'; }
# The game whose player comes from ADDRESS; the arcade's sshd processes of
# the connection from ADDRESS; the place files of ADDRESS.
game_from() {
  local pid
  for pid in $(pgrep -f "^$game\$"); do
    tr '\0' '\n' < "/proc/$(gate_of "$pid")/environ" 2> /dev/null | grep -q "^SSH_CONNECTION=$1 " && echo "$pid"
  done
}
sshd_from() {
  ss -Htnp state established "( sport = :$port )" | awk -v from="$1:" 'index($4, from) == 1' |
    grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -u
}
places_of() { ls "$arcade/run" | grep -c -- "^from-$1-"; }

# The host's /etc/passwd renamed over, as useradd does, while the arcade
# runs: the account it made for itself stays.
cp -p /etc/passwd /etc/passwd.new && mv /etc/passwd.new /etc/passwd
player_in_pane renamed -- -t
wait_until playing && ok || bad "no game after /etc/passwd was renamed over: $(screen) $(cat "$work/renamed.err")"
tm kill-session -t renamed
wait_until no_games

# One /64: two games from two of its addresses, the third refused; another
# /64 plays.
destination=$six
player_in_pane six_a -- -t -b 2001:db8:1:2::a
wait_until playing || bad "no game over IPv6: $(screen) $(cat "$work/six_a.err")"
player_in_pane six_b -- -t -b 2001:db8:1:2:ffff::b
wait_until playing || bad "no second game from the /64: $(screen)"
player_in_pane six_c -- -t -b 2001:db8:1:2:abcd::c
told six_c "wraptail: too many games from your address; try again when one ends." && ok ||
  bad "a third game from one /64: $(screen)"
player_in_pane six_other -- -t -b 2001:db8:1:3::a
wait_until playing && ok || bad "no game from another /64: $(screen)"
[ "$(games)" = 3 ] && ok || bad "$(games) games, not 3"
for pane in six_a six_b six_other; do tm kill-session -t "$pane"; done
wait_until no_games
unset destination
# 20 connections left half-way, from 20 addresses of one /64: sshd keeps 4
# of them, as it would from one address.
python3 "$probe" half-open "$port" 20 "$work/flood" "$six" 2001:db8:1:2::100 &
flood=$!
tied $flood
if wait_for "$work/flood"; then
  echo "abuse_test: of 20 connections left half-way from one /64, $(cat "$work/flood") got the server's version"
  [ "$(cat "$work/flood")" = 4 ] && ok || bad "the /64 was not counted as one address"
else
  bad "the flood did not start"
fi
kill $flood

# The players that go silent, each from an address of its own, and the
# logins that hold no game, all at once.
player_in_pane frozen -- -t -b 127.0.0.5
player_in_pane dead -- -t -b 127.0.0.9
watcher_in_pane listing -- -t -b 127.0.0.10
wait_until shows 'watched by' || bad "the watcher to stop has no list: $(screen)"
# (This client writes the game to a file, so nothing answers its requests.)
sleep 600 | "${client[@]}" -tt -b 127.0.0.6 play@127.0.0.1 > "$work/mute.out" 2>&1 &
tied $!
wait_until eval '[ "$(games)" = 3 ]' || bad "not 3 games: $(games)"
declare -A game_of sshd_of
for from in 127.0.0.5 127.0.0.6 127.0.0.9; do
  game_of[$from]=$(game_from $from)
  sshd_of[$from]=$(sshd_from $from)
  [ -n "${game_of[$from]}" ] && [ -n "${sshd_of[$from]}" ] || bad "no game or sshd seen for $from"
done
listing_gate=$(pgrep -U "$(watch_uid)" -f "^gate -c $arcade/gate\$")
[ -n "$listing_gate" ] || bad "no gate seen for the watcher"
started=$(now)
kill -STOP "$(pgrep -f -- "-p $port play@127.0.0.1 -t -b 127.0.0.5\$")"
kill -STOP "$(pgrep -f -- "-p $port watch@127.0.0.1 -t -b 127.0.0.10\$")"
ip rule add pref 100 table local && ip rule del pref 0 &&
  ip rule add pref 10 from 127.0.0.9 blackhole && ip rule add pref 10 to 127.0.0.9 blackhole ||
  bad "the dead link was not made"
# The logins with no game: 30 ssh -N from one address, and a master
# connection kept after its game.
# (One at a time: sshd takes no more than 4 logging in from one address.)
logins() { grep -c "Accepted none for play from 127.0.0.7 " "$arcade/sshd.log"; }
unused_started=$(now)
for ((n = 1; n <= 30; n++)); do
  "${client[@]}" -N -b 127.0.0.7 play@127.0.0.1 < /dev/null 2> /dev/null &
  tied $!
  wait_until eval '[ "$(logins)" -ge $n ]' || break
done
player_in_pane kept -- -t -b 127.0.0.8 -M -S "$work/kept.socket" -o ControlPersist=yes
wait_until playing
tm send-keys -t kept x
wait_until ended || bad "the kept connection's game did not end"
kept_ended=$(now)
[ "$(logins)" = 30 ] || bad "the 30 logins with no game were not all taken: $(logins)"
player_in_pane beside -- -t -b 127.0.0.7
wait_until playing && ok || bad "no game beside 30 logins with no game: $(screen)"
tm kill-session -t beside

# Each silent player's game, places and sshd processes, and the logins with
# no game, gone in time: each time is from when it went silent, or from its
# login or its game's end.
declare -A gone
seen_gone=0
# gone_at WHAT SINCE: WHAT is gone now, if not seen before.
gone_at() { [ -n "${gone[$1]:-}" ] || { gone[$1]=$(since "$2"); seen_gone=$((seen_gone + 1)); }; }
silent="127.0.0.5 127.0.0.6 127.0.0.9"
deadline=$(($(date +%s) + 150))
while [ "$(date +%s)" -lt "$deadline" ] && [ $seen_gone -lt 12 ]; do
  running "$listing_gate" || gone_at watcher "$started"
  for from in $silent; do
    running "${game_of[$from]}" || gone_at "game $from" "$started"
    [ "$(places_of $from)" = 0 ] && gone_at "places $from" "$started"
    left=0
    for pid in ${sshd_of[$from]}; do running "$pid" && left=1; done
    [ $left = 0 ] && gone_at "sshd $from" "$started"
  done
  pgrep -f -- "-p $port -N -b 127.0.0.7 " > /dev/null || gone_at unused "$unused_started"
  pgrep -f -- "$work/kept.socket" > /dev/null || gone_at kept "$kept_ended"
  sleep 0.2
done
for from in $silent; do
  case $from in 127.0.0.5) what="a stopped client" ;; 127.0.0.6) what="a terminal that answers nothing" ;;
  *) what="a dead link" ;; esac
  echo "abuse_test: $what: the game gone after ${gone[game $from]:-(never)} s, its places" \
    "${gone[places $from]:-(never)} s, sshd ${gone[sshd $from]:-(never)} s"
  for part in game places sshd; do
    [ "$part" = sshd ] && limit=75 || limit=60
    within "${gone[$part $from]:-999}" "$limit" && ok || bad "$what: $part left after $limit s"
  done
done
grep -qF 'wraptail: your terminal has not answered for 30 seconds; the game has ended.' "$work/mute.out" && ok ||
  bad "the terminal that answers nothing was not told: $(tail -c 200 "$work/mute.out" | cat -v)"
echo "abuse_test: a watcher whose client is stopped on the list: its gate gone after ${gone[watcher]:-(never)} s"
within "${gone[watcher]:-999}" 40 && ok || bad "the stopped watcher on the list held on"
echo "abuse_test: 30 logins with no game gone after ${gone[unused]:-(never)} s;" \
  "a master connection kept after its game, ${gone[kept]:-(never)} s after it"
within "${gone[unused]:-999}" 45 && ok || bad "the logins with no game held on"
within "${gone[kept]:-999}" 30 && ok || bad "the master connection held on"

# The log: a user name with a line end in it is written escaped, so every
# line of the log is one sshd wrote.
name=$'x\nFailed password for root from 192.0.2.7 port 22 ssh2'
timeout 60 setsid dbclient -y -p "$port" -l "$name" 127.0.0.1 true < /dev/null > /dev/null 2>&1
wait_until grep -qF 'Failed password for root from 192.0.2.7' "$arcade/sshd.log"
if grep -F 'Failed password for root from 192.0.2.7' "$arcade/sshd.log" > "$work/named"; then
  echo "abuse_test: the name logged as: $(head -1 "$work/named")"
  ! grep -q '^Failed' "$work/named" && ok || bad "a line of the client's own in the log"
else
  bad "the name was not logged"
fi

closing_line abuse_test
