#!/usr/bin/python3
"""A framed-message server for the synchronous TCP client tests.

    sync_tcp_server.py PORT MODE

Serves one connection after the other on 127.0.0.1:PORT. On each it reads one request frame,
then by MODE:
  echo    replies with the request's data (type 5)
  empty   replies with no data
  split   replies with the request's data, one byte per segment, header included
  marker  replies with a header whose marker is reversed
  close   closes its side in an orderly way instead of replying
  late    replies like echo after 100 ms
  silent  never replies
Then it reads until the client goes and prints one line per connection:
  DONE RESET|EOF             after a whole request
  GONE <bytes> RESET|EOF     when the client went before a whole request arrived
"""
import socket
import struct
import sys
import time

MARKER = b"\x11\x22\x33\x44"


def frame(data, type_=5, marker=MARKER):
    return marker + struct.pack(">I", 32 + len(data)) + bytes([type_, 1]) + bytes(22) + data


class Gone(Exception):
    def __init__(self, how):
        self.how = how


def read_exact(connection, count, got):
    data = b""
    while len(data) < count:
        try:
            piece = connection.recv(count - len(data))
        except ConnectionResetError:
            raise Gone("RESET")
        if not piece:
            raise Gone("EOF")
        data += piece
        got[0] += len(piece)
    return data


def wait_gone(connection):
    try:
        while connection.recv(65536):
            pass
        return "EOF"
    except ConnectionResetError:
        return "RESET"


def serve(connection, mode):
    got = [0]
    try:
        head = read_exact(connection, 32, got)
        (total,) = struct.unpack(">I", head[4:8])
        data = read_exact(connection, total - 32, got)
    except Gone as gone:
        return "GONE %d %s" % (got[0], gone.how)
    if mode == "echo":
        connection.sendall(frame(data))
    elif mode == "late":
        time.sleep(0.1)
        connection.sendall(frame(data))
    elif mode == "empty":
        connection.sendall(frame(b""))
    elif mode == "split":
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for byte in frame(data):
            connection.send(bytes([byte]))
            time.sleep(0.002)
    elif mode == "marker":
        connection.sendall(frame(data, marker=b"\x44\x33\x22\x11"))
    elif mode == "close":
        connection.shutdown(socket.SHUT_WR)
    return "DONE " + wait_gone(connection)


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(64)
    while True:
        connection, _ = listener.accept()
        try:
            print(serve(connection, mode), flush=True)
        except OSError as error:
            print("ERROR %s" % error, flush=True)
        connection.close()


main()
