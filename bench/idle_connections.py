#!/usr/bin/env python3
"""Opens N keep-alive connections to 127.0.0.1:PORT, makes one request on each (so that each is an
idle keep-alive connection afterwards), prints "ready N" and holds them until stdin closes.
usage: idle_connections.py PORT N"""
import selectors
import socket
import sys


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    request = b"GET / HTTP/1.1\r\nHost: bench\r\n\r\n"
    sel = selectors.DefaultSelector()
    conns = []
    pending = 0
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.connect(("127.0.0.1", port))
        s.sendall(request)
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ, bytearray())
        conns.append(s)
        pending += 1
        # Drain answers as we go, so neither side's buffers pile up.
        for key, _ in sel.select(timeout=0):
            pending -= answered(sel, key)
    while pending > 0:
        events = sel.select(timeout=30)
        if not events:
            print(f"only {count - pending} of {count} answered", file=sys.stderr)
            return 1
        for key, _ in events:
            pending -= answered(sel, key)
    print(f"ready {len(conns)}", flush=True)
    sys.stdin.read()
    return 0


def answered(sel, key):
    data = key.data
    try:
        chunk = key.fileobj.recv(65536)
    except BlockingIOError:
        return 0
    data.extend(chunk)
    if b"\r\n\r\n" in data or not chunk:
        sel.unregister(key.fileobj)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
