#!/usr/bin/env bash
# Two arcades behind HAProxy on 127.0.0.1, as arcade/haproxy.cfg sets them
# up: both with one host key, which the players' clients check; players
# spread over both; a player over the proxy's limit of games from one
# address (2 here) sent to the hosts' second port, where the gate says why;
# and with one arcade stopped, new players still play, on the other. The
# players come once HAProxy has checked every server (its statistics
# socket, added to the test's copy of the configuration). Needs root.
# Usage: hosts_test.sh path/to/wraptail
set -u
here=$(dirname "$(realpath "$0")")
. "$here/lib.sh"
arcade_test "$1" wraptail-hosts-$$

# The arcades, a and b, each on a port for players and one for those over
# the limit, with the settings the example gives hosts behind a proxy.
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
for host in a b; do
  dir=$work/$host
  mkdir -p "$dir"
  cp "$work/host_key" "$work/host_key.pub" "$dir/"
  ports=$(free_port) too_many=$(free_port)
  eval "port_$host=$ports too_many_$host=$too_many"
  arcade_server "$dir" "$ports" WRAPTAIL_ARCADE_PER_ADDRESS=none "PerSourceMaxStartups none" "Port $too_many" \
    "Match LocalPort $too_many" \
    "  SetEnv WRAPTAIL_ARCADE_PER_ADDRESS=0 WRAPTAIL_ARCADE_RUN=$dir/run WRAPTAIL_ARCADE_GAME=$dir/wraptail" ||
    { bad "the arcade $host did not start: $(tail -3 "$dir/sshd.log")"; closing_line hosts_test; exit; }
  eval "pid_$host=$arcade_pid"
done

# HAProxy, as the example configures it, on a port of its own with the two
# arcades as its servers and a limit of 2 from one address.
proxy=$(free_port)
sed -e "s|^    bind :2222\$|    bind 127.0.0.1:$proxy|" -e 's|sc0_conn_cur gt 4|sc0_conn_cur gt 2|' \
  -e "s|^global\$|global\\n    stats socket $work/haproxy.sock|" \
  -e "s|host1 192.0.2.1:2222|host1 127.0.0.1:$port_a|" -e "s|host2 192.0.2.2:2222|host2 127.0.0.1:$port_b|" \
  -e "s|host1 192.0.2.1:2223|host1 127.0.0.1:$too_many_a|" -e "s|host2 192.0.2.2:2223|host2 127.0.0.1:$too_many_b|" \
  "$here/../../arcade/haproxy.cfg" > "$work/haproxy.cfg"
haproxy -c -q -f "$work/haproxy.cfg" > "$work/haproxy.check" 2>&1 && ok || bad "haproxy -c: $(cat "$work/haproxy.check")"
haproxy -db -f "$work/haproxy.cfg" > "$work/haproxy.log" 2>&1 &
haproxy_pid=$!
tied $haproxy_pid
wait_until eval 'ss -Htln "sport = :$proxy" | grep -q . || ! running $haproxy_pid'
ss -Htln "sport = :$proxy" | grep -q . || bad "HAProxy did not start: $(cat "$work/haproxy.log")"
# How many of the four servers HAProxy has up with a health check passed,
# from its statistics. It takes a server for up before its first check,
# and a first check that fails (an sshd slow to greet on a loaded machine)
# takes it for down for two checks more, so the players, who must be
# spread over both, wait for every server's check to have passed.
checked_up() {
  python3 -c 'import csv, io, socket, sys
connection = socket.socket(socket.AF_UNIX)
connection.connect(sys.argv[1])
connection.sendall(b"show stat\n")
data = b""
while part := connection.recv(65536):
    data += part
rows = list(csv.reader(io.StringIO(data.decode().lstrip("# "))))
names = rows[0]
print(sum(1 for row in rows[1:] if len(row) == len(names) and row[1].startswith("host")
          and row[names.index("status")] == "UP" and row[names.index("check_status")].strip("* ").endswith("OK")))' \
    "$work/haproxy.sock" 2> /dev/null
}
checking=$(date +%s%N)
if wait_until eval '[ "$(checked_up)" = 4 ]'; then
  echo "hosts_test: HAProxy's four servers up and checked $((($(date +%s%N) - checking) / 1000000)) ms after it listened"
else
  bad "HAProxy's servers are not all up: $(checked_up) of 4"
fi

# The players' clients know the one host key and take no other.
echo "[127.0.0.1]:$proxy $(cut -d' ' -f1,2 "$work/host_key.pub")" > "$work/known_hosts"
# (ssh takes the first value it is given for an option.)
client=("${player[0]}" -o StrictHostKeyChecking=yes -o "UserKnownHostsFile=$work/known_hosts" "${player[@]:1}"
  -p "$proxy")
games_on() { pgrep -f "^$work/$1/wraptail\$" | wc -l; }
on() { [ "$(games_on a)" = "$1" ] && [ "$(games_on b)" = "$2" ]; }

player_in_pane first -- -t
wait_until playing || bad "no game through the proxy: $(screen) $(cat "$work/first.err")"
player_in_pane second -- -t -b 127.0.0.2
wait_until playing || bad "no second game through the proxy: $(screen) $(cat "$work/second.err")"
wait_until on 1 1 && ok || bad "the games are not spread: $(games_on a) on a, $(games_on b) on b"
echo "hosts_test: two players, $(games_on a) on a and $(games_on b) on b"

# The proxy's limit: a third game from 127.0.0.2 while two from there are on.
player_in_pane third -- -t -b 127.0.0.2
wait_until playing || bad "no third game: $(screen)"
player_in_pane over -- -t -b 127.0.0.2
if wait_until eval '[ -e "$work/over.status" ]' &&
  screen | grep -qxF "wraptail: too many games from your address; try again when one ends."; then
  ok
else
  bad "a third game from one address: $(screen) $(cat "$work/over.err")"
fi

# One arcade stopped: new players play on the other.
tm kill-session -t third
wait_until on 1 1
kill "$pid_a"
wait_until eval '! running "$pid_a"'
for pane in after after_more; do
  player_in_pane "$pane" -- -t -b 127.0.0.3
  wait_until playing || bad "no game with a stopped: $(screen) $(cat "$work/$pane.err")"
done
wait_until on 1 3 && ok || bad "with a stopped, $(games_on a) on a, $(games_on b) on b"
echo "hosts_test: with a stopped, two new players: $(games_on a) game on a (from before), $(games_on b) on b"

closing_line hosts_test
