#!/usr/bin/python3 -I
"""Connections the arcade's tests make by hand.

half-open PORT COUNT READY [SERVER FIRST]: opens COUNT connections to
SERVER:PORT (127.0.0.1 unless given), the Nth from the address FIRST + N
(127.0.0.2 and up unless given), reads each server's version line and sends
one of its own, then goes no further: each is left half-way through its
login. Once all are open, writes to the file READY how many got the
server's version line, then holds them until it is killed.

socks PROXY PORT: asks the SOCKS 5 proxy on 127.0.0.1:PROXY (ssh -D) for a
connection to 127.0.0.1:PORT and prints what came of it: "refused" or the
first line the far end sent.

read PORT: connects to 127.0.0.1:PORT and prints the first line the far end
sent, or "closed" when it closed with none.

typed-ahead KEY DELAY PROGRAM...: runs PROGRAM in a terminal of its own,
types the byte KEY (a number) DELAY seconds after its exec, and prints
what the terminal then shows: "traceback", "game" (a score, then x typed to
end it), or "nothing" (the program ended showing neither).

syslog SOCKET FILE: a system log at SOCKET (as /dev/log is): appends each
message sent to it to FILE as it came, with a newline after it, until it is
killed.
"""
import ipaddress
import os
import pty
import select
import socket
import sys
import time


def first_line(sock):
    sock.settimeout(30)
    data = b""
    try:
        while b"\n" not in data:
            more = sock.recv(256)
            if not more:
                break
            data += more
    except OSError:
        pass
    return data.split(b"\n")[0].decode(errors="replace").strip() or "closed"


def half_open(port, count, ready, server="127.0.0.1", first="127.0.0.2"):
    held = []
    got = 0
    for n in range(count):
        source = ipaddress.ip_address(first) + n
        sock = socket.socket(socket.AF_INET6 if source.version == 6 else socket.AF_INET)
        sock.bind((str(source), 0))
        sock.connect((server, port))
        held.append(sock)
    for sock in held:
        if first_line(sock).startswith("SSH-2.0-"):
            got += 1
            sock.sendall(b"SSH-2.0-halfway\r\n")
    with open(ready + ".new", "w") as file:
        file.write(f"{got}\n")
    os.rename(ready + ".new", ready)
    while True:
        time.sleep(3600)


def socks(proxy, port):
    sock = socket.create_connection(("127.0.0.1", proxy), timeout=30)
    sock.sendall(b"\x05\x01\x00")
    if sock.recv(2) != b"\x05\x00":
        return "refused"
    sock.sendall(b"\x05\x01\x00\x01" + socket.inet_aton("127.0.0.1") + port.to_bytes(2, "big"))
    answer = sock.recv(10)
    if len(answer) < 2 or answer[1] != 0:
        return "refused"
    return first_line(sock)


def syslog(path, file):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(path)
    os.chmod(path, 0o666)  # the arcade's account logs too
    with open(file, "ab", buffering=0) as log:
        while True:
            log.write(sock.recv(65536) + b"\n")


def typed_ahead(key, delay, program):
    # The delay starts once the program runs: the exec closes this pipe.
    started, starting = os.pipe2(os.O_CLOEXEC)
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(program[0], program)
    os.close(starting)
    os.read(started, 1)
    time.sleep(delay)
    os.write(fd, bytes([key]))
    shown = b""
    deadline = time.monotonic() + 30
    while b"Score:" not in shown and time.monotonic() < deadline:
        if select.select([fd], [], [], 1)[0]:
            try:
                more = os.read(fd, 65536)
            except OSError:  # the program has ended
                more = b""
            if not more:
                break
            shown += more
    if b"Score:" in shown:
        os.write(fd, b"x")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and os.waitpid(pid, os.WNOHANG) == (0, 0):
        try:
            shown += os.read(fd, 65536) if select.select([fd], [], [], 0.1)[0] else b""
        except OSError:
            pass
    if b"Traceback" in shown:
        return "traceback"
    return "game" if b"Score:" in shown else "nothing"


def main():
    mode = sys.argv[1]
    if mode == "half-open":
        half_open(int(sys.argv[2]), int(sys.argv[3]), *sys.argv[4:7])
    elif mode == "socks":
        print(socks(int(sys.argv[2]), int(sys.argv[3])))
    elif mode == "typed-ahead":
        print(typed_ahead(int(sys.argv[2]), float(sys.argv[3]), sys.argv[4:]))
    elif mode == "syslog":
        syslog(sys.argv[2], sys.argv[3])
    elif mode == "read":
        print(first_line(socket.create_connection(("127.0.0.1", int(sys.argv[2])), timeout=30)))


main()
