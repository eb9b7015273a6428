#!/usr/bin/python3
"""The loopback reference for bench/big_body_upload.sh: accepts connections on 127.0.0.1:PORT,
one at a time, and on each reads requests one after the other: the header, then the
Content-Length body bytes into one reused 1 MiB buffer, then answers "received=N".

    upload_sink.py PORT
"""
import socket
import sys

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", int(sys.argv[1])))
listener.listen(16)
buffer = bytearray(1 << 20)
view = memoryview(buffer)


def serve(connection):
    pending = b""
    while True:
        while b"\r\n\r\n" not in pending:
            data = connection.recv(65536)
            if not data:
                return
            pending += data
        header, pending = pending.split(b"\r\n\r\n", 1)
        length = 0
        for line in header.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        received = min(len(pending), length)
        pending = pending[received:]
        while received < length:
            n = connection.recv_into(view, min(len(buffer), length - received))
            if n == 0:
                return
            received += n
        body = b"received=%d\n" % received
        connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)


while True:
    connection, _ = listener.accept()
    with connection:
        serve(connection)
