#!/usr/bin/python3
"""Opens COUNT connections that each send part of a request and then stop: STAGE "header" stops
inside the header, "body" inside a declared body of 100 bytes, "idle" sends nothing more (a kept
connection waiting for its next request). With "first" each connection first sends one whole GET
(target /first/N) and reads its reply, whose body the host makes "seen /first/N", so the host
knows its session. With "go=PATH" each connection, once PATH exists, sends a whole request of
about 700 bytes (target /next/N, connection 0 first) and prints "going" as it begins.
With "tls=CAFILE" it speaks HTTPS and verifies the server against that root. Prints "ready N"
once N connections have stalled, then waits at most SECONDS for the server to end them and
prints "closed M", M being how many it ended.

    http_stalled_clients.py HOST PORT COUNT STAGE SECONDS [first] [go=PATH] [tls=CAFILE]
"""
import os
import selectors
import socket
import ssl
import sys
import time

host, port, count, stage, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], float(sys.argv[5])
options = sys.argv[6:]
roots = [o[len("tls="):] for o in options if o.startswith("tls=")]
context = ssl.create_default_context(cafile=roots[0]) if roots else None
go = [o[len("go="):] for o in options if o.startswith("go=")]

PARTS = {
    "header": b"GET /stalled HTTP/1.1\r\nHost: t\r\nX-Part",
    "body": b"POST /stalled HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n0123456789",
    "idle": b"",
}


def connect():
    s = socket.create_connection((host, port), timeout=30)
    if context is not None:
        s = context.wrap_socket(s, server_hostname=host)
    return s


def read_reply(s, body):
    """Reads until the reply's body, which the host makes known, has arrived."""
    data = b""
    while not data.endswith(body):
        chunk = s.recv(65536)
        if not chunk:
            raise OSError("closed before the reply")
        data += chunk


stalled = []
for i in range(count):
    try:
        s = connect()
        if "first" in options:
            s.sendall(b"GET /first/%d HTTP/1.1\r\nHost: t\r\n\r\n" % i)
            read_reply(s, b"seen /first/%d" % i)
        if PARTS[stage]:
            s.sendall(PARTS[stage])
        stalled.append(s)
    except OSError as e:
        print("failed %d: %s" % (i, e), flush=True)
print("ready %d" % len(stalled), flush=True)

if go:
    while not os.path.exists(go[0]):
        time.sleep(0.001)
    print("going", flush=True)
    for i, s in enumerate(stalled):
        try:
            s.sendall(b"GET /next/%d HTTP/1.1\r\nHost: t\r\nX-Fill: %s\r\n\r\n" % (i, b"f" * 640))
        except OSError:
            pass

closed = 0
selector = selectors.DefaultSelector()
for s in stalled:
    s.setblocking(False)
    selector.register(s, selectors.EVENT_READ)
left = len(stalled)
deadline = time.monotonic() + seconds
while left and time.monotonic() < deadline:
    for key, _ in selector.select(0.2):
        s = key.fileobj
        try:
            if s.recv(65536):
                continue
        except ssl.SSLWantReadError:
            continue
        except OSError:
            pass
        closed += 1
        left -= 1
        selector.unregister(s)
print("closed %d" % closed, flush=True)
for s in stalled:
    s.close()
