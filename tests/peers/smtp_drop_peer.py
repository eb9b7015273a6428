#!/usr/bin/python3
"""An SMTP server that goes away during the data or instead of answering it.

Usage: smtp_drop_peer.py PORT mid|end [CERT KEY]

Serves one client at a time on 127.0.0.1:PORT: greeting, 250 to EHLO (offering STARTTLS when a
certificate is given), MAIL and RCPT, 354 to DATA; then it resets the connection, either after
a little of the data (mid) or after all of it, unanswered (end), so that the client's next
reads and writes meet a connection that is gone.
"""
import socket
import ssl
import struct
import sys

port = int(sys.argv[1])
at_end = sys.argv[2] == "end"
context = None
if len(sys.argv) > 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])


def read_data(reader):
    """Reads up to the line with the single dot."""
    tail = b"\r\n"
    while True:
        chunk = reader.read1(65536)
        if not chunk:
            return
        tail = (tail + chunk)[-5:]
        if tail == b"\r\n.\r\n":
            return


def serve(connection):
    """Returns the connection to close: the TLS one after STARTTLS."""
    reader = connection.makefile("rb")
    connection.sendall(b"220 drop.test\r\n")
    while True:
        line = reader.readline()
        if not line:
            return connection
        verb = line[:4].upper()
        if verb in (b"EHLO", b"HELO"):
            connection.sendall(b"250-drop.test\r\n250 STARTTLS\r\n" if context else b"250 drop.test\r\n")
        elif verb == b"STAR" and context:
            connection.sendall(b"220 go ahead\r\n")
            reader.close()
            connection = context.wrap_socket(connection, server_side=True)
            reader = connection.makefile("rb")
        elif verb == b"DATA":
            connection.sendall(b"354 go on\r\n")
            if at_end:
                read_data(reader)
            else:
                reader.read(4096)
            # Unread data left behind and no lingering: the close is a reset.
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return connection
        elif verb == b"QUIT":
            connection.sendall(b"221 bye\r\n")
            return connection
        else:
            connection.sendall(b"250 OK\r\n")


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen(8)
while True:
    client, _ = listener.accept()
    try:
        client = serve(client)
    except (OSError, ssl.SSLError):
        pass
    client.close()
