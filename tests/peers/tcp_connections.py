#!/usr/bin/python3
"""Opens COUNT TCP connections to HOST:PORT and holds them open for SECONDS.

    tcp_connections.py HOST PORT COUNT SECONDS
"""
import socket
import sys
import time

host, port, count, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
held = []
for _ in range(count):
    try:
        held.append(socket.create_connection((host, port), timeout=5))
    except OSError:
        pass
time.sleep(seconds)
for s in held:
    s.close()
