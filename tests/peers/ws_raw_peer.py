#!/usr/bin/python3
"""WebSocket servers that misbehave in ways python websockets will not (raw sockets).

usage: ws_raw_peer.py MODE PORT

  silent   accepts and never sends a byte (no upgrade answer, no TLS handshake)
  noclose  completes the upgrade, then reads and drops everything, close frames included:
           the close handshake is never answered
  noread   completes the upgrade with a small receive buffer, then never reads again
  hellonoread  the same after a text message "hello"
  stall    like noread, but another connection to the port may send a command that applies to
           every WebSocket connection from then on: "read" (read and drop everything), "stall"
           (read nothing again) or "reset" (reset the connection)
  closekeep   completes the upgrade, sends a close frame (1000), then reads and drops
              everything and never ends the TCP connection
  bigkeep     the same after a text message of 200 bytes instead of the close frame
  badkeep     the same after a frame with a reserved bit set (a protocol violation)
  refuse404   answers the upgrade request with 404 Not Found and closes
  pieces      completes the upgrade, then sends PIECES_ROUNDS rounds of binary messages of the
              sizes in PIECES_SIZES (byte j of message i is (i * 7 + j) & 0xFF), all frames one
              byte stream cut into pieces of the sizes in PIECE_CUTS with short pauses, so that
              a message arrives in parts and parts of several messages arrive together; then
              reads and drops everything
"""
import base64
import hashlib
import socket
import struct
import sys
import threading
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

# What the *keep modes send right after the upgrade (server frames are not masked).
KEEP_FRAMES = {
    "closekeep": b"\x88\x02" + struct.pack("!H", 1000),
    "bigkeep": b"\x81\x7e" + struct.pack("!H", 200) + b"b" * 200,
    "badkeep": b"\xc1\x01x",
}

PIECES_SIZES = [0, 1, 125, 126, 1529, 1530, 1536, 1537, 4096, 65535, 65536, 100000]
PIECES_ROUNDS = 4
PIECE_CUTS = [1, 3, 64, 1000, 1536, 2, 5000, 17, 70000, 1537]


def server_frame(payload):
    size = len(payload)
    if size < 126:
        header = struct.pack("!BB", 0x82, size)
    elif size < 65536:
        header = struct.pack("!BBH", 0x82, 126, size)
    else:
        header = struct.pack("!BBQ", 0x82, 127, size)
    return header + payload


def send_in_pieces(conn):
    stream = b"".join(server_frame(bytes((i * 7 + j) & 0xFF for j in range(size)))
                      for i, size in enumerate(PIECES_SIZES * PIECES_ROUNDS))
    at, cut = 0, 0
    while at < len(stream):
        piece = PIECE_CUTS[cut % len(PIECE_CUTS)]
        conn.sendall(stream[at:at + piece])
        at += piece
        cut += 1
        if cut % 3 == 0:
            time.sleep(0.002)


# stall mode: the last command received.
command = {"what": "stall"}


def read_request(conn, data=b""):
    """The request's header, or None when the client ends the connection first."""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    return data


def upgrade(conn, data=b""):
    data = read_request(conn, data)
    if data is None:
        return False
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
        if mode == "refuse404":
            if read_request(conn) is not None:
                conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        if mode != "stall" and not upgrade(conn):
            return
        if mode == "noclose":
            while conn.recv(65536):
                pass
            return
        if mode in ("noread", "hellonoread"):
            if mode == "hellonoread":
                conn.sendall(b"\x81\x05hello")
            while True:
                time.sleep(3600)
        if mode == "stall":
            first = conn.recv(4096)
            if not first.startswith(b"GET"):
                # A command connection (or the test's probe, which sends nothing).
                if first:
                    command["what"] = first.decode(errors="replace").strip()
                return
            if not upgrade(conn, first):
                return
            conn.settimeout(0.02)
            while True:
                what = command["what"]
                if what == "reset":
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    return
                if what != "read":
                    time.sleep(0.02)
                    continue
                try:
                    if not conn.recv(65536):
                        return
                except socket.timeout:
                    pass
        if mode == "pieces":
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            send_in_pieces(conn)
            while conn.recv(65536):
                pass
            return
        if mode in KEEP_FRAMES:
            conn.sendall(KEEP_FRAMES[mode])
            while conn.recv(65536):
                pass
            return
    except OSError:
        pass
    finally:
        conn.close()


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if mode in ("noread", "hellonoread", "stall"):
        # Inherited by accepted sockets: the client's writes stall soon.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    listener.bind(("127.0.0.1", port))
    listener.listen(64)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(mode, conn), daemon=True).start()


if __name__ == "__main__":
    main()
