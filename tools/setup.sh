#!/usr/bin/env bash
# Checks that the tools a make target needs are here and, on Debian and
# Ubuntu, installs what is missing with apt-get (through sudo when not root).
# Elsewhere it prints the command that installs them and fails.
# Usage: tools/setup.sh play|test|bench|web|release|package-test|workflow|ci
set -euo pipefail

# What each target needs: the target that first needs it (node: what the
# web page and the workflow check both need), how to tell it is here
# (cmd:NAME on the PATH, or file:PATH, relative paths looked up in the usual
# include folders), and its package on Debian, Fedora, Arch and Homebrew
# ("-": not needed there, or the system has it already). On macOS the shell
# tests run with GNU's tools, which Homebrew installs with a g in front of
# their names and the Makefile puts first on the PATH by their own.
needs='
play  cmd:cmake                              cmake                      cmake       cmake   cmake
play  cmd:ninja                              ninja-build                ninja-build ninja   ninja
play  cmd:c++                                g++                        gcc-c++     gcc     -
test  file:gtest/gtest.h                     libgtest-dev               gtest-devel gtest   googletest
test  cmd:tmux                               tmux                       tmux        tmux    tmux
test  cmd:strace                             strace                     strace      strace  -
test  file:/usr/bin/python3                  python3                    python3     python  -
test  file:/usr/sbin/haproxy                 haproxy                    haproxy     haproxy -
test  cmd:dbclient                           dropbear-bin               -           -       -
test  cmd:screen                             screen                     screen      screen  screen
test  cmd:mosh-server                        mosh                       mosh        mosh    mosh
test  file:/usr/bin/sqlite3                  sqlite3                    sqlite      sqlite  sqlite
test  cmd:gtimeout                           -                          -           -       coreutils
test  cmd:gsed                               -                          -           -       gnu-sed
test  cmd:ggrep                              -                          -           -       grep
bench cmd:clear                              ncurses-bin                ncurses     ncurses ncurses
bench file:/usr/sbin/sshd                    openssh-server             openssh-server openssh -
bench cmd:ssh                                openssh-client             openssh-clients openssh -
bench cmd:ss                                 iproute2                   iproute     iproute2 -
node  cmd:node                               nodejs                     nodejs      nodejs  node
node  cmd:npm                                npm                        npm         npm     -
web   cmd:emcc                               emscripten                 emscripten  emscripten emscripten
web   cmd:zip                                zip                        zip         zip     zip
web   cmd:rsvg-convert                       librsvg2-bin               librsvg2-tools librsvg librsvg
web   cmd:chromium                           chromium                   chromium    chromium -
web   cmd:firefox-esr                        firefox-esr                -           -       -
web   cmd:WebKitWebDriver                    webkit2gtk-driver          -           -       -
web   cmd:xvfb-run                           xvfb                       -           -       -
release cmd:git                              git                        git         git     git
release cmd:dpkg-shlibdeps                   dpkg-dev                   -           -       -
release cmd:x86_64-w64-mingw32-g++-posix     g++-mingw-w64-x86-64-posix -           -       -
package-test cmd:qemu-system-aarch64        qemu-system-arm            -           -       -
ci    cmd:clang-tidy                         clang-tidy                 -           -       -
ci    cmd:clang-format                       clang-format               -           -       -
ci    cmd:cppcheck                           cppcheck                   -           -       -
ci    cmd:file                               file                       -           -       -
ci    cmd:man                                man-db                     -           -       -
ci    cmd:lintian                            lintian                    -           -       -
ci    file:/usr/src/googletest/CMakeLists.txt googletest                -           -       -
ci    cmd:wine                               wine                       -           -       -
ci    file:/usr/lib/wine/wine64              wine64                     -           -       -
ci    cmd:Xvfb                               xvfb                       -           -       -
ci    cmd:xdotool                            xdotool                    -           -       -
ci    cmd:unzip                              unzip                      -           -       -
ci    cmd:qemu-system-x86_64                 qemu-system-x86            -           -       -
ci    cmd:pgrep                              procps                     -           -       -
'

# A release cross-builds every Linux target but this machine's with Debian's
# cross compiler, and runs its programs under qemu-user.
. "$(dirname "$0")/targets.sh"
for arch in $(targets); do
  [ "$arch" = "$(native_target)" ] && continue
  triplet=$(target "$arch" triplet)
  needs+="release cmd:$triplet-g++ g++-${triplet//_/-} - - -
release cmd:$(target "$arch" qemu) qemu-user - - -
"
done

target=${1:?usage: tools/setup.sh play|test|bench|web|release|package-test|workflow|ci}
case $target in
play) wanted='play' ;;
test) wanted='play test' ;;
bench) wanted='play test bench' ;;
web) wanted='play node web' ;;
release) wanted='play node web release' ;;
package-test) wanted='play node web release package-test' ;;
workflow) wanted='node' ;;
ci) wanted='play test bench node web release package-test ci' ;;
*) echo "tools/setup.sh: unknown target $target" >&2; exit 2 ;;
esac

present() {
  case $1 in
  cmd:*) command -v "${1#cmd:}" > /dev/null ;;
  file:/*) [ -e "${1#file:}" ] ;;
  file:*)
    for dir in /usr/include /usr/local/include /opt/homebrew/include; do
      [ -e "$dir/${1#file:}" ] && return 0
    done
    return 1
    ;;
  esac
}

# The system, as the column of its packages in the table.
system=
if [ "$(uname -s)" = Darwin ]; then
  system=homebrew
elif [ -r /etc/os-release ]; then
  ids=$(. /etc/os-release && echo "${ID:-} ${ID_LIKE:-}")
  case " $ids " in
  *" debian "* | *" ubuntu "*) system=debian ;;
  *" fedora "* | *" rhel "*) system=fedora ;;
  *" arch "*) system=arch ;;
  esac
fi

missing=()
packages=()
while read -r need probe debian fedora arch homebrew; do
  [ -n "$need" ] && [[ " $wanted " == *" $need "* ]] || continue
  case $system in
  debian) package=$debian ;;
  fedora) package=$fedora ;;
  arch) package=$arch ;;
  homebrew) package=$homebrew ;;
  *) package=? ;;
  esac
  # A C++ compiler is needed everywhere, though Homebrew has none to give.
  [ "$package" = - ] && [ "$probe" != cmd:c++ ] && continue
  present "$probe" && continue
  missing+=("${probe#*:}")
  packages+=("$package")
done <<< "$needs"
[ ${#missing[@]} -eq 0 ] && exit 0

packages=($(printf '%s\n' "${packages[@]}" | grep -vx -- '[-?]' | sort -u || true))
case $system in
debian)
  sudo=()
  if [ "$(id -u)" != 0 ]; then
    command -v sudo > /dev/null || {
      echo "make $target needs ${missing[*]}: as root, run apt-get install ${packages[*]}" >&2
      exit 1
    }
    sudo=(sudo)
  fi
  echo "make $target needs ${missing[*]}; installing: ${packages[*]}"
  yes=()
  [ -t 0 ] || yes=(-y)
  if ! "${sudo[@]}" apt-get update -q ||
    ! "${sudo[@]}" env DEBIAN_FRONTEND="${DEBIAN_FRONTEND:-noninteractive}" \
      apt-get install "${yes[@]}" -q "${packages[@]}"; then
    echo "make $target: could not install ${packages[*]}" >&2
    exit 1
  fi
  exit 0
  ;;
fedora) command="sudo dnf install ${packages[*]}" ;;
arch) command="sudo pacman -S --needed ${packages[*]}" ;;
homebrew) command="brew install ${packages[*]}" ;;
*) command= ;;
esac
echo "make $target needs ${missing[*]}, which this machine lacks." >&2
if [ -n "$command" ]; then
  echo "Install them with: $command" >&2
  [[ " ${missing[*]} " == *" c++ "* ]] && [ "$system" = homebrew ] &&
    echo "and a C++ compiler with: xcode-select --install" >&2
else
  echo "Install them with your system's package manager." >&2
fi
exit 1
