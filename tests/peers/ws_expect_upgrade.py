#!/usr/bin/python3
"""Sends TRIES WebSocket upgrade requests, one connection each, every one with
"Expect: 100-continue" and a 5-byte body in the same write as its header, and reads what comes
back until the 101 has arrived, the server closes or 5 seconds pass. With "tls=CAFILE" it speaks
TLS and verifies the server against that root. Prints one line per try that got no 101, then
"upgraded N of TRIES".

    ws_expect_upgrade.py HOST PORT TRIES [tls=CAFILE]
"""
import base64
import os
import socket
import ssl
import sys
import time

host, port, tries = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
roots = [o[len("tls="):] for o in sys.argv[4:] if o.startswith("tls=")]
context = ssl.create_default_context(cafile=roots[0]) if roots else None


def upgrade(i):
    s = socket.create_connection((host, port), timeout=5)
    if context is not None:
        s = context.wrap_socket(s, server_hostname=host)
    key = base64.b64encode(os.urandom(16))
    s.sendall(b"GET /expect/%d HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nExpect: 100-continue\r\n"
              b"Content-Length: 5\r\n\r\nhello" % (i, host.encode(), key))
    received = b""
    deadline = time.monotonic() + 5
    try:
        while time.monotonic() < deadline:
            start = received.find(b"HTTP/1.1 101 ")
            if start >= 0 and b"\r\n\r\n" in received[start:]:
                return True, received
            s.settimeout(max(0.01, deadline - time.monotonic()))
            chunk = s.recv(4096)
            if not chunk:
                break
            received += chunk
    except OSError:
        pass
    finally:
        s.close()
    return False, received


upgraded = 0
for i in range(tries):
    ok, received = upgrade(i)
    if ok:
        upgraded += 1
    else:
        print("try %d got %r" % (i, received[:200]), flush=True)
print("upgraded %d of %d" % (upgraded, tries), flush=True)
