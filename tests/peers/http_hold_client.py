#!/usr/bin/python3
"""Sends one GET, prints the reply body, then keeps the connection open for a while. With
"noread" it reads nothing at all, so whatever the server writes stays in the socket buffers.

    http_hold_client.py HOST PORT PATH SECONDS [noread]
"""
import http.client
import sys
import time

host, port, path, seconds = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
connection = http.client.HTTPConnection(host, port, timeout=30)
connection.request("GET", path)
if len(sys.argv) > 5 and sys.argv[5] == "noread":
    time.sleep(seconds)
    sys.exit(0)
response = connection.getresponse()
sys.stdout.write(response.read().decode("latin-1"))
sys.stdout.flush()
time.sleep(seconds)
connection.close()
