#!/usr/bin/python3
"""Offers exactly the given TLS 1.2 cipher suites in a hand-built ClientHello, as a client whose
own TLS library no longer carries them would not, and prints how the server answers: "hello"
(a ServerHello), "alert N" (a fatal alert with description N) or "closed".

    tls_hello_probe.py HOST PORT SUITE...     (suites as hex, e.g. 000a c02b)
"""
import os
import socket
import struct
import sys


def extension(kind, body):
    return struct.pack("!HH", kind, len(body)) + body


def client_hello(suites):
    groups = struct.pack("!H", 4) + struct.pack("!HH", 0x0017, 0x001D)
    point_formats = b"\x01\x00"
    signatures = [0x0403, 0x0503, 0x0804, 0x0401, 0x0501, 0x0201, 0x0203]
    sig_body = struct.pack("!H", 2 * len(signatures)) + b"".join(struct.pack("!H", s) for s in signatures)
    extensions = extension(0x000A, groups) + extension(0x000B, point_formats) + extension(0x000D, sig_body)
    suite_bytes = b"".join(struct.pack("!H", s) for s in suites)
    body = (b"\x03\x03" + os.urandom(32) + b"\x00" + struct.pack("!H", len(suite_bytes)) + suite_bytes + b"\x01\x00" +
            struct.pack("!H", len(extensions)) + extensions)
    handshake = b"\x01" + struct.pack("!I", len(body))[1:] + body
    return b"\x16\x03\x01" + struct.pack("!H", len(handshake)) + handshake


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    suites = [int(s, 16) for s in sys.argv[3:]]
    with socket.create_connection((host, port), timeout=10) as connection:
        connection.sendall(client_hello(suites))
        header = b""
        while len(header) < 5:
            part = connection.recv(5 - len(header))
            if not part:
                print("closed")
                return
            header += part
        if header[0] == 0x16:
            print("hello")
        elif header[0] == 0x15:
            alert = connection.recv(2)
            print("alert %d" % (alert[1] if len(alert) == 2 else -1))
        else:
            print("record %d" % header[0])


main()
