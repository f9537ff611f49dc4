#!/usr/bin/env bash
# Watches the built game's system calls with strace while it plays a key
# script on a pipe: it must start no other process, and every line of every
# frame must reach standard output in a write of its own.
# Usage: syscall_test.sh path/to/wraptail
set -u
. "$(dirname "$(realpath "$0")")/../lib.sh"
game=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A sanitized build's leak check cannot run under ptrace, and would start a
# thread of its own; the sanitizers' other checks stay on.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

printf 'ddwwaaxjunk' > "$work/keys"
strace -f -qq -s 64 -e trace=process,write -o "$work/trace" "$game" < "$work/keys" > "$work/frames"
status=$?
[ "$status" = 0 ] && ok || bad "exit status $status"

execs=$(grep -c 'execve(' "$work/trace")
spawns=$(grep -cE '(clone|clone3|fork|vfork|posix_spawn)\(' "$work/trace")
[ "$execs" = 1 ] && [ "$spawns" = 0 ] && ok || bad "$execs execve and $spawns clone/fork calls: $(grep -E 'execve|clone|fork' "$work/trace" | head -3)"

frames=7 # the keys up to and including x
writes=$(grep -c 'write(1,' "$work/trace")
[ "$writes" = $((frames * 20)) ] && ok || bad "$writes writes for $frames frames of 20 lines"
# Each write ends a line: the escaped text strace shows ends in \n".
partial=$(grep 'write(1,' "$work/trace" | grep -vc '\\n", ')
[ "$partial" = 0 ] && ok || bad "$partial writes do not end a line: $(grep 'write(1,' "$work/trace" | grep -v '\\n", ' | head -2)"

closing_line syscall_test
