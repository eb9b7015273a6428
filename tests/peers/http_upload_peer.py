#!/usr/bin/python3
"""Sends one POST that declares TOTAL body bytes, sends the first SENT of them, then either
pauses for SECONDS and sends the rest ("pause SECONDS"), or closes the connection ("close").
After a pause it prints what the server wrote back and "closed" once the server has ended the
connection.

    http_upload_peer.py HOST PORT TOTAL SENT pause SECONDS
    http_upload_peer.py HOST PORT TOTAL SENT close
"""
import socket
import sys
import time

host, port, total, sent, action = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
connection = socket.create_connection((host, port), timeout=30)
connection.sendall(b"POST /upload HTTP/1.1\r\nHost: t\r\nContent-Length: %d\r\n\r\n" % total)
chunk = b"b" * 65536


def send(size):
    try:
        while size > 0:
            n = min(size, len(chunk))
            connection.sendall(chunk[:n])
            size -= n
    except OSError:
        pass  # the server has closed the connection meanwhile


send(sent)
if action == "close":
    connection.close()
    sys.exit(0)
time.sleep(float(sys.argv[6]))
received = b""
send(total - sent)
try:
    while True:
        data = connection.recv(65536)
        if not data:
            break
        received += data
except OSError:
    pass
sys.stdout.write(received.decode("latin-1"))
print("closed", flush=True)
