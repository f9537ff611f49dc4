#!/usr/bin/env bash
# Installs the program with cmake --install into a scratch prefix, and with
# make install and make uninstall into a PREFIX under a DESTDIR; then takes
# the release in DIST (make release): checks its sums, checks its Debian
# package with lintian, installs it, reads the manual page with man, plays a
# short game with the installed program and removes the package again; plays
# its static program in an empty root, and the arm64 one on the Linux console
# of Debian's arm64 kernel under QEMU; checks every program's hardening; and
# unpacks its source archive into an empty folder, checks that it holds the
# committed tree and nothing else, and plays a game there with make play,
# which builds no test program.
# Needs root for dpkg.
# Usage: package_test.sh path/to/build path/to/dist path/to/build-web
set -u
build=$(realpath "$1")
dist=$(realpath "$2")
web_build=$(realpath "$3")
here=$(dirname "$(realpath "$0")")
root=$(realpath "$here/../..")
. "$here/../arcade/lib.sh"
. "$root/tools/targets.sh"
work=$(mktemp -d)
tie_to_test
trap 'end_tied; rm -rf "$work"' EXIT

check "cmake --install" cmake --install "$build" --prefix "$work/prefix"
check "bin/wraptail installed" test -x "$work/prefix/bin/wraptail"
check "share/man/man6/wraptail.6 installed" test -f "$work/prefix/share/man/man6/wraptail.6"

# make install and uninstall, into a prefix of its own under a DESTDIR that
# holds a file of someone else's, which uninstall must leave.
staged=$work/dest/opt/wt
mkdir -p "$staged/bin"
touch "$staged/bin/someone-elses"
check "make install PREFIX DESTDIR" make -C "$root" install PREFIX=/opt/wt DESTDIR="$work/dest"
check "make install: the program and the manual page, and nothing else" \
  sh -c "cd '$work/dest' && [ \"\$(find . -type f | sort | tr '\n' ' ')\" = './opt/wt/bin/someone-elses ./opt/wt/bin/wraptail ./opt/wt/share/man/man6/wraptail.6 ' ]"
check "make install: the program plays" sh -c "printf ddx | '$staged/bin/wraptail' | grep -c '^Score:0\$' | grep -qx 3"
check "make install: the program is hardened" bash "$here/hardening_test.sh" "$staged/bin/wraptail"
check "make uninstall PREFIX DESTDIR" make -C "$root" uninstall PREFIX=/opt/wt DESTDIR="$work/dest"
check "make uninstall: what install put there is gone, and nothing else" \
  sh -c "cd '$work/dest' && [ \"\$(find . -type f)\" = ./opt/wt/bin/someone-elses ] && [ -d opt/wt/share/man/man6 ]"

sums=$(ls "$dist" | grep -vxc SHA256SUMS)
check "SHA256SUMS holds every file of the release and its sum" \
  sh -c "cd '$dist' && [ \$(wc -l < SHA256SUMS) = $sums ] && sha256sum --strict -c SHA256SUMS"
# Key scripts played by an ARM program under qemu-user, its frames the rules'
# frames (glibc's rand is the same on every processor).
plays_scripts() {
  bash "$here/../program/key_script_test.sh" "$root/tools/qemu-run.sh" "$build/tests/script_tool" "$1"
}
arch_of() { target_of "$1" || echo unknown; }

native=$(native_target)
# What every shipped program must be: a program for ARCH, hardened, and,
# where ARCH is not this machine's, one that plays key scripts under qemu.
program_checks() { # program_checks LABEL PROGRAM ARCH
  check "$1: a program for $3" test "$(arch_of "$2")" = "$3"
  check "$1: hardened" bash "$here/hardening_test.sh" "$2"
  [ "$3" = "$native" ] || check "$1: plays key scripts under qemu" plays_scripts "$2"
}
for arch in $(targets); do
  deb=$(ls "$dist"/wraptail_*_"$arch".deb 2> /dev/null | head -1)
  check "the release has a .deb for $arch" test -n "$deb"
  [ -n "$deb" ] || continue
  # The maintainer's address is a placeholder until a packager gives one.
  lintian --no-tag-display-limit "$deb" > "$work/lintian" 2>&1
  check "$arch: lintian finds nothing but the placeholder address" \
    sh -c "! grep -Ev '^[EW]: wraptail: bogus-mail-host' '$work/lintian' | grep -E '^[EW]:'"
  check "$arch: the package says its architecture" test "$(dpkg-deb -f "$deb" Architecture)" = "$arch"
  check "$arch: it depends on that architecture's C library and C++ runtime" \
    sh -c "dpkg-deb -f '$deb' Depends | grep -Eq '^libc6 \(>= 2\.[0-9]+\), (libgcc-s1 \(>= [0-9.]+\), )?libstdc\+\+6 \(>= [0-9.]+\)\$'"
  mkdir "$work/deb-$arch"
  dpkg-deb -x "$deb" "$work/deb-$arch"
  program=$work/deb-$arch/usr/games/wraptail
  check "$arch: the manual page is in it" test -f "$work/deb-$arch/usr/share/man/man6/wraptail.6.gz"
  program_checks "$arch: the program" "$program" "$arch"
  # The arcade's package for the same architecture, its gate built with the
  # game.
  arcade=$(ls "$dist"/wraptail-arcade_*_"$arch".deb 2> /dev/null | head -1)
  check "the release has the arcade's package for $arch" test -n "$arcade"
  if [ -n "$arcade" ]; then
    lintian --no-tag-display-limit "$arcade" > "$work/lintian" 2>&1
    check "$arch: the arcade: lintian finds nothing but the placeholder address" \
      sh -c "! grep -Ev '^[EW]: wraptail-arcade: bogus-mail-host' '$work/lintian' | grep -E '^[EW]:'"
    check "$arch: the arcade: the package says its architecture" \
      test "$(dpkg-deb -f "$arcade" Architecture)" = "$arch"
    check "$arch: the arcade: depends on the game, OpenSSH's server, sqlite3 and the C library" \
      sh -c "dpkg-deb -f '$arcade' Depends | grep -Eq '^wraptail, openssh-server, sqlite3, adduser, passwd, libc6 \(>= 2\.[0-9]+\)(, libgcc-s1 \(>= [0-9.]+\))?\$'"
    mkdir "$work/arcade-$arch"
    dpkg-deb -x "$arcade" "$work/arcade-$arch"
    gate=$work/arcade-$arch/usr/lib/wraptail-arcade/gate
    check "$arch: the gate: a program for $arch" test "$(arch_of "$gate")" = "$arch"
    check "$arch: the gate: hardened" bash "$here/hardening_test.sh" "$gate"
    check "$arch: the gate runs, and refuses a session without a terminal" \
      sh -c "'$root/tools/qemu-run.sh' '$gate' < /dev/null | grep -qx 'wraptail needs a terminal: ssh -t'"
  fi
  [ "$arch" = "$native" ] || continue
  check "dpkg -i" dpkg -i "$deb"
  check "man wraptail shows the page" sh -c "MANPAGER=cat MANWIDTH=80 man wraptail | grep -Eq 'wraptail +- +steer +a +head'"
  check "the licence is installed" grep -q '^License: Expat' /usr/share/doc/wraptail/copyright
  check "the installed program plays" sh -c "printf 'ddx' | /usr/games/wraptail > /dev/null"
  check "dpkg -r" dpkg -r wraptail
done

# The arcade's package: lintian, then installed beside the game's on this
# machine as a host installs it, which makes the account and the host key
# and prints its fingerprint; the arcade started as in a container without
# systemd or a system log (on a free port of 127.0.0.1), a game played
# through it by a player with no key, and listed to a watcher with none, and
# a gate's line on its standard error; and purged, leaving nothing
# of it: the accounts, its files and the host's account files as they were.
arcade=$(ls "$dist"/wraptail-arcade_*_"$native".deb 2> /dev/null | head -1)
game_deb=$(ls "$dist"/wraptail_*_"$native".deb 2> /dev/null | head -1)
if [ -n "$arcade" ] && [ -n "$game_deb" ]; then
  accounts() { cat /etc/passwd /etc/group /etc/shadow /etc/gshadow 2> /dev/null; }
  arcade_files() { find /etc /var /run /usr /lib -name '*wraptail-arcade*' 2> /dev/null | LC_ALL=C sort; }
  accounts > "$work/accounts-before"
  arcade_files > "$work/files-before"
  check "the arcade: dpkg -i" sh -c "dpkg -i '$game_deb' '$arcade' > '$work/arcade-install' 2>&1"
  key=/etc/wraptail-arcade/ssh_host_ed25519_key
  check "the arcade: installing it prints its host key's fingerprint" \
    grep -qF "$(ssh-keygen -l -f "$key.pub" 2> /dev/null)" "$work/arcade-install"
  check "the arcade: the account play runs the gate, in a home it cannot write, with an empty password" \
    sh -c "getent passwd play | grep -qx 'play:x:[0-9]*:[0-9]*:[^:]*:/var/lib/wraptail-arcade:/usr/lib/wraptail-arcade/gate' &&
      [ \"\$(stat -c %U:%a /var/lib/wraptail-arcade)\" = root:755 ] && getent shadow play | grep -q '^play::'"
  check "the arcade: the account watch, of play's group, runs the gate with an empty password" \
    sh -c "getent passwd watch | grep -qx \"watch:x:[0-9]*:\$(getent group play | cut -d: -f3):[^:]*:/var/lib/wraptail-arcade:/usr/lib/wraptail-arcade/gate\" &&
      getent shadow watch | grep -q '^watch::'"
  tmux_server wraptail-package-$$
  port=$(free_port)
  # Started as in a container with no system log (/dev/log hidden, where
  # there is one), where sshd and the gate log to its standard error.
  unshare -m sh -c '[ ! -e /dev/log ] || mount --bind /dev/null /dev/log; exec wraptail-arcade "$@"' \
    wraptail-arcade -o "Port=$port" -o ListenAddress=127.0.0.1 -o "PidFile=$work/arcade.pid" 2> "$work/arcade.log" &
  tied $!
  client=("${player[@]}" -p "$port")
  if wait_until grep -q 'Server listening' "$work/arcade.log"; then
    player_in_pane arcade -- -t
    if wait_until shows 'Score:0'; then
      watcher_in_pane watching -- -t
      check "the arcade: a watcher with no key sees the game listed" wait_until shows ' watched by 0$'
      tm send-keys -t watching q
      case=arcade
      tm send-keys -t arcade x
      check "the arcade: a player with no key played, and x ended it" \
        wait_until eval '[ "$(cat "$work/arcade.status" 2> /dev/null)" = 0 ]'
      check "the arcade: the game's end showed the high scores, from a database of play's" \
        eval 'screen | grep -qx "No score has been kept yet." &&
          [ "$(stat -c %U /var/lib/wraptail-arcade/scores/scores.db)" = play ]'
      # The gate's own line: the next game's end finds the database spoiled.
      head -c 8192 /dev/urandom > /var/lib/wraptail-arcade/scores/scores.db
      player_in_pane spoiled -- -t
      wait_until shows 'Score:0' && tm send-keys -t spoiled x
      check "the arcade: with no system log, the gate's lines are on its standard error" \
        wait_until grep -q '^wraptail-gate\[[0-9]*\]: cannot keep the high scores (.*file is not a database' "$work/arcade.log"
    else
      check "the arcade: a player with no key plays" false
      screen
    fi
  else
    check "the arcade started" false
    cat "$work/arcade.log"
  fi
  kill "$(cat "$work/arcade.pid")"
  case= # the pane's name labels the arcade's checks only
  check "the arcade: dpkg --purge" sh -c "dpkg --purge wraptail-arcade > '$work/arcade-purge' 2>&1"
  check "the arcade: purged, its account is gone and the host's accounts are as they were" \
    cmp "$work/accounts-before" <(accounts)
  check "the arcade: purged, none of its files is left" cmp "$work/files-before" <(arcade_files)
  check "dpkg -r wraptail" dpkg -r wraptail
fi

# The static programs for any Linux: one folder of the tarball's name with
# the program, its manual page, the README and the licence; each program
# needs no library and is hardened; the ARM ones play key scripts under qemu
# with no library path at all, the x86-64 one plays in a root that holds it
# alone.
for arch in $(targets); do
  processor=$(target "$arch" tarball)
  tarball=$(ls "$dist"/wraptail-*-linux-"$processor".tar.gz 2> /dev/null | head -1)
  check "the release has a static program for $processor" test -n "$tarball"
  [ -n "$tarball" ] || continue
  name=$(basename "$tarball" .tar.gz)
  program=$work/$name/wraptail
  check "$name: unpacks" tar -xzf "$tarball" -C "$work"
  check "$name: its folder holds wraptail, wraptail.6, README.md and LICENSE" \
    sh -c "[ \"\$(tar -tzf '$tarball' | sort | tr '\n' ' ')\" = '$name/ $name/LICENSE $name/README.md $name/wraptail $name/wraptail.6 ' ]"
  check "$name: statically linked" sh -c "file '$program' | grep -q 'statically linked'"
  program_checks "$name" "$program" "$arch"
  # A Raspberry Pi's player on the console: Debian's arm64 kernel under QEMU.
  [ "$arch" = arm64 ] && check "$name: plays on the Linux console of Debian's arm64 kernel" \
    bash "$here/../program/linux_console_test.sh" arm64 "$program" "$build/linux-console-cache" \
    "$build/linux-console-arm64"
  [ "$arch" = "$native" ] || continue
  mkdir "$work/root"
  cp "$program" "$work/root/"
  check "$name: plays ddx in an empty root" \
    sh -c "printf ddx | env -i '$(command -v chroot)' '$work/root' /wraptail | grep -c '^Score:0\$' | grep -qx 3"
done

# The web page: one folder of the zip's name holding the page and its
# script, the program's worker, xterm.js's files, the manifest and its
# icons, the service worker and both licences; played from the unpacked folder by the
# browser tests in each engine, with the web build's rules' model.
web=$(ls "$dist"/wraptail-*-web.zip 2> /dev/null | head -1)
check "the release has a web zip" test -n "$web"
if [ -n "$web" ]; then
  name=$(basename "$web" .zip)
  check "$name: unpacks" unzip -q "$web" -d "$work/web"
  check "$name: its folder holds the page's files and the licences" \
    sh -c "[ \"\$(cd '$work/web' && find . | LC_ALL=C sort | tr '\n' ' ')\" = '. ./$name ./$name/LICENSE ./$name/LICENSE.xterm ./$name/icon-192.png ./$name/icon-512.png ./$name/index.html ./$name/manifest.webmanifest ./$name/page.js ./$name/sw.js ./$name/wraptail.js ./$name/xterm.css ./$name/xterm.js ' ]"
  check "$name: plays in Chromium" node "$here/../web/web_test.mjs" chromium "$web_build" "$work/web/$name"
  check "$name: plays in Firefox" node "$here/../web/web_test.mjs" firefox "$web_build" "$work/web/$name"
  check "$name: plays in WebKit" xvfb-run -a node "$here/../web/web_test.mjs" webkit "$web_build" "$work/web/$name"
fi

source=$(ls "$dist"/wraptail-*.tar.gz 2> /dev/null | grep -E '/wraptail-[0-9.]+\.tar\.gz$' | head -1)
check "the release has a source archive" test -n "$source"
if [ -n "$source" ]; then
  top=$(basename "$source" .tar.gz)
  mkdir "$work/unpacked"
  check "the source archive unpacks" tar -xzf "$source" -C "$work/unpacked"
  # The committed tree, where this runs in a checkout.
  if git -C "$here" rev-parse HEAD > /dev/null 2>&1; then
    git -C "$here" ls-tree -r --full-tree --name-only HEAD | sort > "$work/committed"
    (cd "$work/unpacked/$top" && find . -type f | sed 's|^\./||' | sort) > "$work/archived"
    check "the source archive holds the committed tree and nothing else" cmp "$work/committed" "$work/archived"
  fi
  check "make play in the unpacked source plays ddx" \
    sh -c "cd '$work/unpacked/$top' && printf ddx | make play > '$work/played' 2>&1 && [ \$(grep -c '^Score:0\$' '$work/played') = 3 ]"
  check "make play builds the game and no test program" \
    sh -c "[ -x '$work/unpacked/$top/build/wraptail' ] && [ -z \"\$(find '$work/unpacked/$top/build' -name '*_test' -type f)\" ]"
fi

closing_line package_test
