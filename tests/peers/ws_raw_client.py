#!/usr/bin/python3
"""WebSocket client that writes raw frames, for the server's protocol checks.

usage: ws_raw_client.py [--tls CAFILE] [--quiet SECONDS] PORT FRAME...

Upgrades a connection to 127.0.0.1:PORT (over TLS with --tls, verified against CAFILE) with the
target /raw, writes each FRAME and then prints every frame the server sends until it closes the
connection or SECONDS (default 5) pass:
  FRAME OPCODE PAYLOADHEX   ("-" for an empty payload; a close frame's payload holds its code)
  EOF                       the server closed the connection
  QUIET                     nothing more came within the time

A FRAME is hex, written as given (masking included), or one of:
  partial:LEN:SENT          a binary frame announcing LEN payload bytes of which only SENT are written
  dribble:LEN:STEP:PAUSE    a binary frame of LEN bytes, written STEP bytes at a time, PAUSE seconds apart
  pause:SECONDS             nothing for that long
Generated frames are masked with the key 00000000, so their payload is written as it is.
"""
import base64
import os
import socket
import ssl
import struct
import sys
import time


def read_exact(conn, count, deadline):
    data = b""
    while len(data) < count:
        conn.settimeout(max(0.01, deadline - time.monotonic()))
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def binary_header(length):
    if length < 126:
        size = struct.pack("!B", 0x80 | length)
    elif length < 0x10000:
        size = struct.pack("!BH", 0x80 | 126, length)
    else:
        size = struct.pack("!BQ", 0x80 | 127, length)
    return b"\x82" + size + b"\0\0\0\0"


def write_frame(conn, frame):
    kind, _, rest = frame.partition(":")
    if kind == "pause":
        time.sleep(float(rest))
    elif kind == "partial":
        length, sent = (int(v) for v in rest.split(":"))
        conn.sendall(binary_header(length) + b"x" * sent)
    elif kind == "dribble":
        length, step, pause = rest.split(":")
        length, step = int(length), int(step)
        conn.sendall(binary_header(length))
        for offset in range(0, length, step):
            time.sleep(float(pause))
            conn.sendall(b"x" * min(step, length - offset))
    else:
        conn.sendall(bytes.fromhex(frame))


def main():
    args = sys.argv[1:]
    cafile = None
    quiet = 5.0
    while args and args[0].startswith("--"):
        if args[0] == "--tls":
            cafile = args[1]
        elif args[0] == "--quiet":
            quiet = float(args[1])
        args = args[2:]
    port = int(args[0])
    conn = socket.create_connection(("127.0.0.1", port), timeout=10)
    if cafile is not None:
        conn = ssl.create_default_context(cafile=cafile).wrap_socket(conn, server_hostname="127.0.0.1")
    key = base64.b64encode(os.urandom(16)).decode()
    conn.sendall(("GET /raw HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % key).encode())
    response = b""
    while b"\r\n\r\n" not in response:
        chunk = conn.recv(4096)
        if not chunk:
            print("EOF", flush=True)
            return
        response += chunk
    print(response.split(b"\r\n")[0].decode(), flush=True)
    rest = response.split(b"\r\n\r\n", 1)[1]
    try:
        for frame in args[1:]:
            write_frame(conn, frame)
    except OSError:
        print("EOF", flush=True)
        return
    deadline = time.monotonic() + quiet
    pending = rest

    try:
        while True:
            def take(count):
                nonlocal pending
                while len(pending) < count:
                    pending += read_exact(conn, 1, deadline)
                data, pending = pending[:count], pending[count:]
                return data
            head = take(2)
            opcode = head[0] & 0x0F
            length = head[1] & 0x7F
            if length == 126:
                length = struct.unpack("!H", take(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", take(8))[0]
            payload = take(length)
            print("FRAME %d %s" % (opcode, payload.hex() or "-"), flush=True)
    except EOFError:
        print("EOF", flush=True)
    except (socket.timeout, TimeoutError):
        print("QUIET", flush=True)
    except OSError:  # reset, or a TLS stream cut without its close alert
        print("EOF", flush=True)


if __name__ == "__main__":
    main()
