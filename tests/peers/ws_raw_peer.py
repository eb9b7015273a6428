#!/usr/bin/python3
"""WebSocket servers that misbehave in ways python websockets will not (raw sockets).

usage: ws_raw_peer.py MODE PORT

  silent   accepts and never sends a byte (no upgrade answer, no TLS handshake)
  noclose  completes the upgrade, then reads and drops everything, close frames included:
           the close handshake is never answered
  noread   completes the upgrade with a small receive buffer, then never reads again
"""
import base64
import hashlib
import socket
import sys
import threading
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def upgrade(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return False
        data += chunk
    key = b""
    for line in data.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"sec-websocket-key":
            key = value.strip()
    accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    return True


def serve(mode, conn):
    try:
        if mode == "silent":
            while conn.recv(65536):
                pass
            return
        if not upgrade(conn):
            return
        if mode == "noclose":
            while conn.recv(65536):
                pass
            return
        if mode == "noread":
            while True:
                time.sleep(3600)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if mode == "noread":
        # Inherited by accepted sockets: the client's writes stall soon.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    listener.bind(("127.0.0.1", port))
    listener.listen(64)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(mode, conn), daemon=True).start()


if __name__ == "__main__":
    main()
