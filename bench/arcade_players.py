#!/usr/bin/python3 -I
"""Players for make bench-arcade: COUNT ssh clients of the arcade on
127.0.0.1:PORT, each in a pseudo-terminal of this program's own (80x24),
which answers the game's requests for its cursor's position as a terminal
does, each from an address of its own (127.1.0.1 and up), and steers (w and d by turns, a key every half second). They are
started ten at a time, each batch once every player before it shows a
frame. Once all play, after a second to settle, it measures SECONDS of
play and prints one line:

  players, the median and the worst player's frame against the floor (the
  10 ms pause of every frame), the server's CPU a player in % of a core
  (sshd, the gate and the game) and its memory a player in MB (the
  proportional set size of the same), and bytes a frame

The server's processes are those in the mount namespace of the process
SERVER (the arcade's sshd), read from /proc; the clients' own are left out.
Usage: arcade_players.py PORT COUNT SECONDS SERVER
"""
import fcntl
import os
import re
import select
import statistics
import struct
import sys
import termios
import time

FLOOR_S = 0.010  # the pause every frame takes
FRAME_MARK = b"\x1b[?2026h"  # each frame begins with it
# The game asks where the cursor is, which is where its moves put it (the
# game parks the cursor before each request, at a cell or from the last
# park); the answer says so. The moves: to a cell or a row's start, right,
# left, the place remembered and back to it.
REQUEST_OR_MOVE = re.compile(
    rb"\x1b\[6n|\x1b\[([0-9]*)(?:;([0-9]+))?H|\x1b\[([0-9]+)([CD])|\x1b([78])")
CLIENT = ["ssh", "-t", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
          "-o", "LogLevel=ERROR", "-o", "PubkeyAuthentication=no", "-o", "BatchMode=yes"]


class Player:
    def __init__(self, port, number):
        self.frames = 0
        self.bytes = 0
        self.tail = b""
        self.cursor = self.saved = (1, 1)
        self.pid, self.fd = os.forkpty()
        if self.pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
            # Each from an address of its own, as players are: sshd lets
            # few log in at once from one.
            address = f"127.1.{number // 250}.{number % 250 + 1}"
            os.execvp("ssh", CLIENT + ["-b", address, "-p", str(port), "play@127.0.0.1"])
        os.set_blocking(self.fd, False)

    def take(self):
        """Reads what has come, counts its frames and answers its requests;
        False once the game has gone."""
        try:
            data = os.read(self.fd, 65536)
        except BlockingIOError:
            return True
        except OSError:
            return False
        if not data:
            return False
        self.bytes += len(data)
        # A mark or request cut in two by a read is counted once whole: the
        # end of the last read is looked at again, less what it held whole.
        seen = self.tail + data
        self.frames += seen.count(FRAME_MARK) - self.tail.count(FRAME_MARK)
        for found in REQUEST_OR_MOVE.finditer(seen):
            if found.end() <= len(self.tail):
                continue  # taken with the last read
            row, column = self.cursor
            if found.group(0) == b"\x1b[6n":
                os.write(self.fd, b"\x1b[%d;%dR" % self.cursor)
            elif found.group(0).endswith(b"H"):
                self.cursor = (int(found.group(1) or 1), int(found.group(2) or 1))
            elif found.group(4):
                step = int(found.group(3))
                self.cursor = (row, column + step if found.group(4) == b"C" else column - step)
            elif found.group(5) == b"7":
                self.saved = self.cursor
            else:
                self.cursor = self.saved
        self.tail = seen[-16:]
        return True


def server_processes(server):
    """CPU seconds and proportional memory (kB) of each process in the
    server's mount namespace, by name: {pid: (name, seconds, kB)}."""
    namespace = os.readlink(f"/proc/{server}/ns/mnt")
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/ns/mnt") != namespace:
                continue
            with open(f"/proc/{pid}/stat") as file:
                stat = file.read()
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            # The time on a processor to the nanosecond: the user and
            # system times of stat come in clock ticks, charged to
            # whichever process a tick finds running.
            with open(f"/proc/{pid}/schedstat") as file:
                seconds = int(file.read().split()[0]) / 1e9
            pss = 0
            with open(f"/proc/{pid}/smaps_rollup") as file:
                for line in file:
                    if line.startswith("Pss:"):
                        pss = int(line.split()[1])
            found[pid] = (name, seconds, pss)
        except (OSError, ValueError):
            continue
    return found


def pump(players, seconds, steer):
    """Reads every player's output for seconds, steering when steer."""
    end = time.monotonic() + seconds
    next_key = time.monotonic()
    key = 0
    while True:
        now = time.monotonic()
        if now >= end:
            return
        if steer and now >= next_key:
            for player in players:
                try:
                    os.write(player.fd, b"wd"[key % 2:key % 2 + 1])
                except OSError:
                    pass
            key += 1
            next_key = now + 0.5
        ready, _, _ = select.select([p.fd for p in players], [], [], min(end, next_key) - now)
        by_fd = {p.fd: p for p in players}
        for fd in ready:
            by_fd[fd].take()


def main():
    port, count, seconds, server = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    players = []
    while len(players) < count:
        batch = [Player(port, len(players) + n) for n in range(min(10, count - len(players)))]
        players += batch
        deadline = time.monotonic() + 120
        while any(p.frames == 0 for p in batch) and time.monotonic() < deadline:
            pump(players, 0.05, True)
        if any(p.frames == 0 for p in batch):
            for player in players:
                os.kill(player.pid, 15)
            sys.exit(f"arcade_players: no frame for {sum(p.frames == 0 for p in batch)} players of a batch")
    pump(players, 1.0, True)

    frames = [p.frames for p in players]
    sent = sum(p.bytes for p in players)
    before = server_processes(server)
    started = time.monotonic()
    pump(players, seconds, True)
    elapsed = time.monotonic() - started
    after = server_processes(server)
    frames = [p.frames - f for p, f in zip(players, frames)]
    sent = sum(p.bytes for p in players) - sent

    cpu = {}
    memory = 0
    for pid, (name, used, pss) in after.items():
        if pid in before:
            kind = name if name in ("sshd", "gate", "wraptail") else "other"
            cpu[kind] = cpu.get(kind, 0) + used - before[pid][1]
            memory += pss
    share = {kind: 100 * used / elapsed / count for kind, used in cpu.items()}
    ratios = sorted(elapsed / max(f, 1) / FLOOR_S for f in frames)
    print(f"{count} {statistics.median(ratios):.3f} {ratios[-1]:.3f} {share.get('sshd', 0):.2f} "
          f"{share.get('gate', 0):.2f} {share.get('wraptail', 0):.2f} {memory / 1024 / count:.1f} "
          f"{sent / max(sum(frames), 1):.0f}")
    for player in players:
        os.kill(player.pid, 15)


main()
