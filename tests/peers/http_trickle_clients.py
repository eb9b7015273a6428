#!/usr/bin/python3
"""Opens CLIENTS connections, each sending a POST that declares BYTES body bytes, and then
sends the bodies one byte per connection per second. Prints "ready" once every connection has
sent its header and first byte, and at the end one line per connection with the reply's body.

    http_trickle_clients.py HOST PORT CLIENTS BYTES
"""
import socket
import sys
import time

host, port, clients, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
connections = []
for i in range(clients):
    c = socket.create_connection((host, port), timeout=60)
    c.sendall(b"POST /trickle/%d HTTP/1.1\r\nHost: t\r\nConnection: close\r\nContent-Length: %d\r\n\r\n" % (i, size))
    connections.append(c)
for sent in range(size):
    for c in connections:
        c.sendall(b"%d" % (sent % 10))
    if sent == 0:
        print("ready", flush=True)
    if sent + 1 < size:
        time.sleep(1)
for c in connections:
    reply = b""
    while True:
        data = c.recv(65536)
        if not data:
            break
        reply += data
    c.close()
    print("reply:" + reply.decode("latin-1").split("\r\n\r\n", 1)[-1], flush=True)
