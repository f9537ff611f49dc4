#!/usr/bin/env bash
# Makes a release of the commit checked out, in dist/: for each Linux target
# of packaging/targets.txt (amd64, arm64, armhf) a Debian package
# (wraptail_VERSION_ARCH.deb) and a static program for any Linux
# (wraptail-VERSION-linux-PROCESSOR.tar.gz: x86_64, aarch64, armv7), the
# Windows download (wraptail-VERSION-win64.zip), the arcade's package for
# each of them (wraptail-arcade_VERSION_ARCH.deb), the web page
# (wraptail-VERSION-web.zip), the source archive
# (wraptail-VERSION.tar.gz) and SHA256SUMS over them all.
# Everything is built from the committed tree alone, exported afresh, and
# every time stamped into an archive is the commit's (SOURCE_DATE_EPOCH, taken
# from the commit when not set), so that the same commit gives the same bytes
# whoever builds it, wherever and whenever. The version is the one in
# CMakeLists.txt. Usage: tools/release.sh (make release installs its tools).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/targets.sh
# This folder's own checkout, not one that an unpacked source archive sits in.
if [ "$(git rev-parse --show-toplevel 2> /dev/null)" != "$(pwd -P)" ] ||
  ! commit=$(git rev-parse --verify -q HEAD); then
  echo "make release: needs a git checkout with a commit" >&2
  exit 1
fi
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "make release: the uncommitted changes are not in the release" >&2
version=$(sed -n 's/^project(wraptail VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "make release: no version in CMakeLists.txt" >&2; exit 1; }
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct "$commit")}
export TZ=UTC LC_ALL=C
umask 022

work=$PWD/build-release
tree=$work/wraptail-$version
rm -rf "$work" dist
mkdir -p "$work" dist

# The source archive is the commit's tree under wraptail-VERSION/, with the
# commit's time on every entry; the packages are built from that same tree.
git -c tar.umask=0022 archive --format=tar --prefix="wraptail-$version/" "$commit" > "$work/source.tar"
gzip -9n < "$work/source.tar" > "dist/wraptail-$version.tar.gz"
tar -xf "$work/source.tar" -C "$work"

# The Windows zip.
(cd "$tree" && cmake --preset release-windows > /dev/null &&
  cmake --build --preset release-windows --target windows_zip)
cp "$tree/build-release-windows/wraptail-$version-win64.zip" dist/

# The web page, with xterm.js as web/package-lock.json pins it.
(cd "$tree/web" && npm ci --no-audit --no-fund > /dev/null)
(cd "$tree" && cmake --preset release-web > /dev/null &&
  cmake --build --preset release-web --target web_zip)
cp "$tree/build-release-web/wraptail-$version-web.zip" dist/

# A static program for any Linux, as wraptail-VERSION-linux-PROCESSOR.tar.gz:
# one folder of that name holding the program, its manual page, the README
# and the licence, every entry the commit's time and owned by root.
tarball() { # tarball PROCESSOR PROGRAM
  local name=wraptail-$version-linux-$1
  local folder=$work/tarballs/$name
  mkdir -p "$folder"
  cp "$2" "$folder/wraptail"
  cp "$tree/doc/wraptail.6" "$tree/README.md" "$tree/LICENSE" "$folder/"
  chmod 755 "$folder/wraptail"
  chmod 644 "$folder/wraptail.6" "$folder/README.md" "$folder/LICENSE"
  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --format=gnu \
    -C "$work/tarballs" -cf - "$name" | gzip -9n > "dist/$name.tar.gz"
}
# build PRESET FOLDER [OPTION...]: configures and builds the unpacked tree,
# with the packages' maintainer that WRAPTAIL_MAINTAINER gives, if it does.
build() {
  (cd "$tree" && cmake --preset "$1" -B "$2" "${@:3}" \
    ${WRAPTAIL_MAINTAINER:+"-DWRAPTAIL_MAINTAINER=$WRAPTAIL_MAINTAINER"} > /dev/null &&
    cmake --build "$2")
}
# For every target of packaging/targets.txt (the Raspberry Pi's among them):
# its Debian package and its static program, built natively for this
# machine's and cross-built with Debian's cross compilers for the others.
for arch in $(targets); do
  processor=$(target "$arch" tarball)
  static=build-release-static-$processor
  if [ "$arch" = "$(native_target)" ]; then
    deb=build-release
    build release "$deb"
    build release-static "$static"
  else
    deb=build-release-$arch
    build release-cross "$deb" -DWRAPTAIL_TARGET="$arch"
    build release-cross-static "$static" -DWRAPTAIL_TARGET="$arch"
  fi
  (cd "$tree/$deb" && cpack -G DEB > /dev/null)
  cp "$tree/$deb/wraptail_${version}_$arch.deb" dist/
  # The arcade's package, its gate from the same build, with the game's
  # package's maintainer.
  bash "$tree/arcade/package.sh" "$version" dist \
    "$(dpkg-deb -f "dist/wraptail_${version}_$arch.deb" Maintainer)" "$tree/$deb"
  tarball "$processor" "$tree/$static/wraptail"
done

(cd dist && sha256sum -- wraptail_"$version"_*.deb wraptail-arcade_"$version"_*.deb "wraptail-$version-win64.zip" "wraptail-$version-web.zip" \
  wraptail-"$version"-linux-*.tar.gz "wraptail-$version.tar.gz" > SHA256SUMS)
echo "make release: wraptail $version (commit ${commit:0:12}) in dist/:"
cat dist/SHA256SUMS
