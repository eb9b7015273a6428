#!/usr/bin/python3
"""Many parallel keep-alive HTTP clients, each sending requests that carry its own token.

Every reply body must be the token of the request it answers; a connection the server closes
is opened again. Prints one line: "ok=N closed=N wrong=N failed=N". With "tls=CAFILE" the
clients speak HTTPS and verify the server against that root; "timeout=SECONDS" sets how long a
client waits for a reply (60 by default) before it counts the request as failed.

    http_token_clients.py HOST PORT CLIENTS REQUESTS [tls=CAFILE] [timeout=SECONDS]
"""
import http.client
import ssl
import sys
import threading

host, port, clients, requests = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
roots = [a[len("tls="):] for a in sys.argv[5:] if a.startswith("tls=")]
context = ssl.create_default_context(cafile=roots[0]) if roots else None
timeouts = [float(a[len("timeout="):]) for a in sys.argv[5:] if a.startswith("timeout=")]
timeout = timeouts[0] if timeouts else 60
lock = threading.Lock()
counts = {"ok": 0, "closed": 0, "wrong": 0, "failed": 0}


def count(kind, detail=None):
    with lock:
        counts[kind] += 1
        if detail is not None and counts[kind] <= 5:
            print(kind, detail, file=sys.stderr, flush=True)


def client(index):
    connection = None
    for n in range(requests):
        token = "c%03d-r%03d" % (index, n)
        if connection is None:
            if context is not None:
                connection = http.client.HTTPSConnection(host, port, timeout=timeout, context=context)
            else:
                connection = http.client.HTTPConnection(host, port, timeout=timeout)
        try:
            connection.request("GET", "/echo?token=" + token, headers={"X-Token": token})
            response = connection.getresponse()
            body = response.read().decode("latin-1")
            if body == token:
                count("ok")
            else:
                count("wrong", "%s got %r" % (token, body))
            if response.will_close:
                connection.close()
                connection = None
        except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError,
                http.client.IncompleteRead, http.client.BadStatusLine, ssl.SSLEOFError, ssl.SSLZeroReturnError):
            count("closed")
            connection.close()
            connection = None
        except Exception as error:  # a time-out or anything unexpected
            count("failed", "%s: %r" % (token, error))
            connection.close()
            connection = None
    if connection is not None:
        connection.close()


threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print("ok=%d closed=%d wrong=%d failed=%d" % (counts["ok"], counts["closed"], counts["wrong"], counts["failed"]))
