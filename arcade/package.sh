#!/usr/bin/env bash
# Makes the arcade's Debian package, wraptail-arcade_VERSION_ARCH.deb, in
# OUTPUT: the gate, from the build folder BUILD and for its architecture,
# the command that starts the arcade's sshd and its systemd unit, the
# configuration, the manual page, and HAProxy's configuration for several
# hosts among the examples. Every file's time is SOURCE_DATE_EPOCH's (the
# commit's, from tools/release.sh), so that the same tree gives the same
# bytes. MAINTAINER is the packages' maintainer, as "Name <address>".
# Usage: arcade/package.sh VERSION OUTPUT MAINTAINER BUILD
set -euo pipefail
version=$1 output=$(realpath "$2") maintainer=$3 build=$4
here=$(dirname "$(realpath "$0")")
. "$here/../tools/targets.sh"
: "${SOURCE_DATE_EPOCH:?needs SOURCE_DATE_EPOCH}"
umask 022
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
doc=$root/usr/share/doc/wraptail-arcade

cmake --install "$build" --component arcade --strip --prefix "$root/usr" > /dev/null
gate=$root/usr/lib/wraptail-arcade/gate
arch=$(target_of "$gate")
install -D -m 755 "$here/wraptail-arcade" "$root/usr/sbin/wraptail-arcade"
install -D -m 644 "$here/sshd_config" "$root/etc/wraptail-arcade/sshd_config"
install -D -m 644 "$here/wraptail-arcade.service" "$root/lib/systemd/system/wraptail-arcade.service"
install -D -m 644 "$here/wraptail-arcade.8" "$root/usr/share/man/man8/wraptail-arcade.8"
gzip -9n "$root/usr/share/man/man8/wraptail-arcade.8"
install -D -m 644 "$here/haproxy.cfg" "$doc/examples/haproxy.cfg"
install -D -m 644 "$here/../doc/arcade.md" "$doc/arcade.md"
install -m 644 "$here/../packaging/copyright" "$doc/copyright"
date=$(date -u -d "@$SOURCE_DATE_EPOCH" '+%a, %d %b %Y %H:%M:%S +0000')
cat > "$doc/changelog" << CHANGELOG
wraptail-arcade ($version) unstable; urgency=medium

  * First release: wraptail for anyone over ssh.

 -- $maintainer  $date
CHANGELOG
gzip -9n "$doc/changelog"
# The account's home: a folder of root's, which the account cannot write.
install -d -m 755 "$root/var/lib/wraptail-arcade"

mkdir -m 755 "$root/DEBIAN"
install -m 755 "$here/debian/postinst" "$here/debian/prerm" "$here/debian/postrm" "$root/DEBIAN/"
echo /etc/wraptail-arcade/sshd_config > "$root/DEBIAN/conffiles"
cat > "$root/DEBIAN/control" << CONTROL
Package: wraptail-arcade
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: wraptail, openssh-server, sqlite3, adduser, passwd, $(bash "$here/../tools/package-depends.sh" "$gate")
Section: games
Priority: optional
Description: wraptail for anyone over ssh, with nothing but the game
 An arcade of the wraptail game: anyone plays with ssh -p 2222 play@HOST,
 with no key, no password and no sign-up, and gets the game or a line that
 says why not, whatever the client asks for. It runs an OpenSSH server of
 its own beside the host's, with its own port, host key and configuration,
 and bounds the games at once, those from one address, a game with no key
 and the connections that have not logged in yet.
CONTROL
(cd "$root" && find . -type f ! -path './DEBIAN/*' -printf '%P\n' | LC_ALL=C sort | xargs md5sum) > "$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/conffiles" "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group -Zxz --build "$root" "$output/wraptail-arcade_${version}_$arch.deb" > /dev/null
