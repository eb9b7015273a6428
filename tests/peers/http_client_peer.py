#!/usr/bin/python3
"""Misbehaving HTTP servers for the client tests (what nginx will not do).

usage: http_client_peer.py MODE PORT [EVENTS_FILE] [--tls CERT KEY]

  silent     reads the request and never answers
  close      closes every connection right after accept
  truncated  announces 1000 body bytes, sends 100 and closes
  reset      announces 1000 body bytes, sends 100 and resets the connection
  chunked    answers with a chunked body
  buffered   sends the header with the first 100 body bytes, the rest a moment later
  zero       answers with an empty body ("Content-Length: 0")
  overlong   announces 10 body bytes and sends 50 with the header
  backlog    listens with a full accept queue and never accepts (connects hang);
             writes READY_FILE once the queue is full
  eof        reads the request, then closes in order (the client reads end of stream)
  drop       reads the request, then resets the connection
  interim    answers every request with "100 Continue" and "103 Early Hints" ahead of
             "200" with the body "connection C request R"
  many       answers with 100 interim responses ahead of the final one
  switching  answers "101 Switching Protocols" to /switch, "200" with the body
             "connection C request R" to any other target, and goes on reading requests
             on the same connection either way
  unmodified answers "304 Not Modified" with "Content-Length: 1234" and no body
  nolength   answers "200" without a length and ends the body by closing
  stray      answers every request with "200" and the body "connection C request R", then,
             a moment later, with a second response nobody asked for (body "stray");
             appends "stray C" to EVENTS_FILE once it is sent
  inline     as stray, but the stray response follows in the same write, right after
             the first 512 bytes (the real response, padded to that size)
  closing    answers the first request of a connection (keeping it open), then closes it
             a moment later; appends "closed C" to EVENTS_FILE once closed
  once       answers the first request of a connection, closes it in order on reading
             the second without answering; appends "closed C" to EVENTS_FILE

With --tls every connection is TLS (Python's ssl module) with the certificate and key given.
"""
import socket
import ssl
import struct
import sys
import threading
import time


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    return data


BUFFERED_BODY = bytes((i * 7) % 251 for i in range(3 * 1048576 // 2))


def final(connection, request, body=None):
    if body is None:
        body = b"connection %d request %d" % (connection, request)
    return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body


STRAY = b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstray"
events_lock = threading.Lock()


def event(path, text):
    with events_lock:
        with open(path, "a") as f:
            f.write(text + "\n")


def padded_final(connection, request, size):
    body = b"connection %d request %d" % (connection, request)
    head = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nX-Pad: " % len(body)
    pad = size - len(head) - len(b"\r\n\r\n") - len(body)
    return head + b"p" * pad + b"\r\n\r\n" + body


EARLY_HINTS = b"HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
connections = [0]
connections_lock = threading.Lock()


def serve_requests(mode, conn, events=None):
    # Connections are counted from their first request (the test's readiness probe sends none).
    connection = 0
    request = 0
    while True:
        head = read_request(conn)
        if head is None:
            return
        if connection == 0:
            with connections_lock:
                connections[0] += 1
                connection = connections[0]
        request += 1
        if mode == "interim":
            conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n" + EARLY_HINTS + final(connection, request))
        elif mode == "many":
            conn.sendall(EARLY_HINTS * 100 + final(connection, request))
        elif mode == "switching":
            if head.startswith(b"GET /switch "):
                conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: other\r\nConnection: Upgrade\r\n\r\n")
            else:
                conn.sendall(final(connection, request))
        elif mode == "stray":
            conn.sendall(final(connection, request))
            time.sleep(0.2)
            conn.sendall(STRAY)
            event(events, "stray %d" % connection)
        elif mode == "inline":
            conn.sendall(padded_final(connection, request, 512) + STRAY)
        elif mode in ("closing", "once"):
            if request == 1:
                conn.sendall(final(connection, request))
                if mode == "once":
                    continue
                time.sleep(0.2)
            close_in_order(conn)
            event(events, "closed %d" % connection)
            return


def close_in_order(conn):
    if isinstance(conn, ssl.SSLSocket):
        conn.close()  # no close_notify, as a server that drops an idle connection
    else:
        conn.shutdown(socket.SHUT_WR)
        conn.close()


REQUEST_MODES = ("interim", "many", "switching", "stray", "inline", "closing", "once")


def serve(mode, conn, events, context):
    try:
        if context is not None:
            conn = context.wrap_socket(conn, server_side=True)
        if mode in REQUEST_MODES:
            serve_requests(mode, conn, events)
            return
        if mode == "close":
            conn.close()
            return
        if read_request(conn) is None:
            return
        if mode == "eof":
            conn.shutdown(socket.SHUT_WR)
            while conn.recv(65536):
                pass
            return
        if mode == "drop":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        if mode == "silent":
            while conn.recv(65536):
                pass
            return
        if mode in ("truncated", "reset"):
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + b"x" * 100)
            time.sleep(0.2)
            if mode == "reset":
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
            return
        if mode == "chunked":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
        elif mode == "overlong":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + b"0123456789" + b"y" * 40)
        elif mode == "unmodified":
            conn.sendall(b"HTTP/1.1 304 Not Modified\r\nContent-Length: 1234\r\n\r\n")
        elif mode == "nolength":
            conn.sendall(b"HTTP/1.1 200 OK\r\n\r\nuntil the end")
            return
        elif mode == "zero":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
        elif mode == "buffered":
            head = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(BUFFERED_BODY)
            conn.sendall(head + BUFFERED_BODY[:100])
            time.sleep(0.3)
            conn.sendall(BUFFERED_BODY[100:])
        while conn.recv(65536):
            pass
    except OSError:
        pass
    finally:
        conn.close()


def main():
    args = sys.argv[1:]
    context = None
    if "--tls" in args:
        at = args.index("--tls")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[at + 1], args[at + 2])
        del args[at:at + 3]
    mode, port = args[0], int(args[1])
    events = args[2] if len(args) > 2 else None
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    if mode == "backlog":
        listener.listen(0)
        fillers = []
        for _ in range(2):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.settimeout(0.5)
            try:
                s.connect(("127.0.0.1", port))
            except OSError:
                pass
            fillers.append(s)
        with open(events, "w") as ready:
            ready.write("ready\n")
        while True:
            time.sleep(3600)
    listener.listen(64)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(mode, conn, events, context), daemon=True).start()


if __name__ == "__main__":
    main()
