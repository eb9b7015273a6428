#!/usr/bin/python3
"""Sends one GET, prints the reply body, then keeps the connection open for a while. With
"noread" it reads nothing at all, so whatever the server writes stays in the socket buffers;
with "tls=CAFILE" it speaks HTTPS and verifies the server against that root.

    http_hold_client.py HOST PORT PATH SECONDS [noread] [tls=CAFILE]
"""
import http.client
import ssl
import sys
import time

host, port, path, seconds = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
options = sys.argv[5:]
roots = [o[len("tls="):] for o in options if o.startswith("tls=")]
if roots:
    context = ssl.create_default_context(cafile=roots[0])
    connection = http.client.HTTPSConnection(host, port, timeout=30, context=context)
else:
    connection = http.client.HTTPConnection(host, port, timeout=30)
connection.request("GET", path)
if "noread" in options:
    time.sleep(seconds)
    sys.exit(0)
response = connection.getresponse()
sys.stdout.write(response.read().decode("latin-1"))
sys.stdout.flush()
time.sleep(seconds)
connection.close()
