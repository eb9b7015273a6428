#!/usr/bin/python3
"""WebSocket client that writes raw frames, for the server's protocol checks.

usage: ws_raw_client.py PORT FRAME...

Upgrades a connection to 127.0.0.1:PORT with the target /raw, writes each FRAME (hex, written as
given, masking included) and then prints every frame the server sends until it closes the
connection or 5 seconds pass:
  FRAME OPCODE PAYLOADHEX   ("-" for an empty payload; a close frame's payload holds its code)
  EOF                       the server closed the connection
  QUIET                     nothing more came within the time
"""
import base64
import os
import socket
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


def main():
    port = int(sys.argv[1])
    conn = socket.create_connection(("127.0.0.1", port), timeout=10)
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
    for frame in sys.argv[2:]:
        conn.sendall(bytes.fromhex(frame))
    deadline = time.monotonic() + 5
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
    except ConnectionResetError:
        print("EOF", flush=True)


if __name__ == "__main__":
    main()
