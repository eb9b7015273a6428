"""Accepts one connection on 127.0.0.1:PORT, reads until the peer goes away, reports how
(RESET or EOF) on standard output, then closes its side and exits."""
import socket
import sys

port = int(sys.argv[1])
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen(1)
connection, _ = listener.accept()
try:
    while True:
        data = connection.recv(4096)
        if not data:
            print("EOF", flush=True)
            break
except ConnectionResetError:
    print("RESET", flush=True)
connection.close()
listener.close()
