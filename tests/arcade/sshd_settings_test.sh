#!/usr/bin/env bash
# The server's settings, as sshd reads the shipped file (arcade/sshd_config)
# for each account: no forwarding of any kind, no environment or rc file of
# the user's, no keys or PAM, empty passwords, one session a connection,
# and the gate as the one command.
# Needs root (the arcade's account is made in a mount namespace of the
# server's own).
# Usage: sshd_settings_test.sh path/to/wraptail
set -u
. "$(dirname "$(realpath "$0")")/lib.sh"
arcade_start sshd_settings "$1" WRAPTAIL_ARCADE_GAMES=3 WRAPTAIL_ARCADE_PER_ADDRESS=2 WRAPTAIL_ARCADE_IDLE=12

account=play
# The server's settings, as sshd reads the shipped file for the account.
for account in play watch; do
  attempt="sshd -T for $account"
  /usr/sbin/sshd -T -f "$arcade/sshd_config" -C "user=$account,host=client,addr=127.0.0.2,laddr=127.0.0.1,lport=$port" \
    > "$work/effective" 2> "$work/effective.err"
  while read -r setting value; do
    actual=$(sed -n "s/^$setting //p" "$work/effective")
    [ "$actual" = "$value" ] && ok || fail "$setting is '$actual', not '$value'"
  done << SETTINGS
disableforwarding yes
allowtcpforwarding no
allowstreamlocalforwarding no
allowagentforwarding no
x11forwarding no
permittunnel no
gatewayports no
permitlisten none
permitopen none
permituserenvironment no
permituserrc no
usepam no
permitemptypasswords yes
pubkeyauthentication no
kbdinteractiveauthentication no
hostbasedauthentication no
permitrootlogin no
maxsessions 1
forcecommand $arcade/gate
SETTINGS
  grep -qE '^(acceptenv|subsystem) ' "$work/effective" && fail "$(grep -E '^(acceptenv|subsystem) ' "$work/effective")" || ok
  got "$(grep -cE '^(disableforwarding|allow.*forwarding|x11forwarding|permittunnel|gatewayports|permitlisten|permitopen) ' "$work/effective") forwarding settings read, each as shipped"
done

closing_line sshd_settings_test
