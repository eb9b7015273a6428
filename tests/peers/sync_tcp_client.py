#!/usr/bin/python3
"""Sends raw bytes to a framed-message server and prints the reply frames it gets.

    sync_tcp_client.py PORT REPLIES HEX [HEX ...]

Connects to 127.0.0.1:PORT, sends each HEX argument with one sendall, reads REPLIES frames and
prints each as one line of hex (SHORT when the server ends the connection first), then closes
the connection.
"""
import socket
import struct
import sys


def read_exact(connection, count):
    data = b""
    while len(data) < count:
        piece = connection.recv(count - len(data))
        if not piece:
            raise EOFError
        data += piece
    return data


def main():
    port, replies, chunks = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    connection = socket.create_connection(("127.0.0.1", port), timeout=10)
    for chunk in chunks:
        connection.sendall(bytes.fromhex(chunk))
    try:
        for _ in range(replies):
            head = read_exact(connection, 32)
            (total,) = struct.unpack(">I", head[4:8])
            print((head + read_exact(connection, total - 32)).hex(), flush=True)
    except (EOFError, ConnectionResetError):
        print("SHORT", flush=True)
        return
    connection.close()


main()
