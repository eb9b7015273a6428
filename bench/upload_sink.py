#!/usr/bin/python3
"""The loopback reference for bench/big_body_upload.sh: accepts connections on 127.0.0.1:PORT,
reads each request's header and then its Content-Length body bytes into one reused 1 MiB
buffer, and answers "received=N". One connection at a time.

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
while True:
    connection, _ = listener.accept()
    with connection:
        head = b""
        while b"\r\n\r\n" not in head:
            data = connection.recv(65536)
            if not data:
                break
            head += data
        if b"\r\n\r\n" not in head:
            continue
        header, rest = head.split(b"\r\n\r\n", 1)
        length = 0
        for line in header.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        received = len(rest)
        while received < length:
            n = connection.recv_into(view, min(len(buffer), length - received))
            if n == 0:
                break
            received += n
        body = b"received=%d\n" % received
        connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
