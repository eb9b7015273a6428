#!/usr/bin/python3
"""Opens COUNT keep-alive connections to 127.0.0.1:PORT, makes one GET on each and reads its
reply, then holds them all idle: prints "ready N" (N connections that got their reply) and
waits until standard input closes.

    idle_connections.py PORT COUNT
"""
import socket
import sys

port, count = int(sys.argv[1]), int(sys.argv[2])
request = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
held = []
for _ in range(count):
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(request)
        reply = b""
        while b"\r\n\r\n" not in reply or not reply.endswith(b"Hello, World!"):
            chunk = s.recv(4096)
            if not chunk:
                raise OSError("closed")
            reply += chunk
        held.append(s)
    except OSError:
        pass
print("ready", len(held), flush=True)
sys.stdin.read()
for s in held:
    s.close()
