#!/usr/bin/python3
"""Parallel keep-alive HTTPS clients that read their replies slowly through a small receive
buffer, so that a server writing a large reply finds its socket full partway. Client i sends
REQUESTS GETs of /fill/SIZE/MODE?token=c<i>-r<n> one after the other on one connection (SIZE
and MODE taken in turn from the lists below) and checks that each body is its token repeated
up to SIZE bytes. Verifies the server against CAFILE. With "pause=SECONDS" each client waits
that long between its requests. Prints one line: "ok=N wrong=N failed=N".

    https_slow_readers.py HOST PORT CLIENTS REQUESTS CAFILE [pause=SECONDS]
"""
import socket
import ssl
import sys
import threading
import time

host, port, clients, requests, cafile = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
pauses = [float(a[len("pause="):]) for a in sys.argv[6:] if a.startswith("pause=")]
pause = pauses[0] if pauses else 0
SIZES = [9000000, 13, 6000000, 40000, 5000000]
MODES = ["cb", "sync", "host"]
context = ssl.create_default_context(cafile=cafile)
lock = threading.Lock()
counts = {"ok": 0, "wrong": 0, "failed": 0}


def count(kind, detail=None):
    with lock:
        counts[kind] += 1
        if detail is not None and counts[kind] <= 5:
            print(kind, detail, file=sys.stderr, flush=True)


def read_reply(tls, pending):
    while b"\r\n\r\n" not in pending:
        data = tls.recv(4096)
        if not data:
            raise EOFError("connection ended in a header")
        pending += data
    head, rest = pending.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    body = bytearray(rest)
    # Late to read: the server's socket is full before the reply is.
    time.sleep(0.02)
    reads = 0
    while len(body) < length:
        data = tls.recv(min(4096, length - len(body)))
        if not data:
            raise EOFError("connection ended in a body")
        body += data
        reads += 1
        # A slow reader: the server's socket fills up while it writes.
        if reads % 16 == 0:
            time.sleep(0.002)
    return bytes(body[:length]), bytes(body[length:])


def client(index):
    try:
        raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        raw.settimeout(60)
        raw.connect((host, port))
        tls = context.wrap_socket(raw, server_hostname=host)
    except OSError as e:
        for _ in range(requests):
            count("failed", "c%03d connect: %s" % (index, e))
        return
    pending = b""
    for n in range(requests):
        if n > 0 and pause > 0:
            time.sleep(pause)
        token = "c%03d-r%03d|" % (index, n)
        size = SIZES[(index + n) % len(SIZES)]
        mode = MODES[(index + n) % len(MODES)]
        try:
            tls.sendall(("GET /fill/%d/%s?token=%s HTTP/1.1\r\nHost: %s\r\n\r\n" % (size, mode, token, host)).encode())
            body, pending = read_reply(tls, pending)
        except (OSError, EOFError, ValueError) as e:
            count("failed", "%s: %s" % (token, e))
            return
        expected = (token * (size // len(token) + 1))[:size].encode()
        if body == expected:
            count("ok")
        else:
            count("wrong", "%s: %d bytes, first difference at %s" % (
                token, len(body), next((i for i, (a, b) in enumerate(zip(body, expected)) if a != b), "end")))
    tls.close()


threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print("ok=%d wrong=%d failed=%d" % (counts["ok"], counts["wrong"], counts["failed"]), flush=True)
