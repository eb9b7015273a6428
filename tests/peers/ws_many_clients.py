#!/usr/bin/python3
"""Many WebSocket clients at once, for the server's concurrency and stop tests.

usage: ws_many_clients.py URL COUNT MESSAGES [--cafile CA]

Opens COUNT connections to URL + "c<i>" (i from 0) and prints "OPEN COUNT" once all are open
(or "OPEN n" with fewer after 60 seconds). Each client then sends MESSAGES text messages
"from:<i>:<k>" and reads until the server ends its connection. A message that does not start
with "to:<i>:" is counted as misdelivered. When every connection has ended it prints
"GOT <messages received>" and "BAD <misdelivered>".
"""
import argparse
import asyncio
import ssl
import sys

# The legacy asyncio interface, named explicitly (see ws_peer.py).
from websockets.exceptions import ConnectionClosed
from websockets.legacy.client import connect as ws_connect


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def client(index, ws, messages, totals, go):
    prefix = "to:%d:" % index

    async def read():
        try:
            async for message in ws:
                totals["got"] += 1
                if not isinstance(message, str) or not message.startswith(prefix):
                    totals["bad"] += 1
        except ConnectionClosed:
            pass

    reader = asyncio.ensure_future(read())
    await go.wait()
    try:
        for k in range(messages):
            await ws.send("from:%d:%d" % (index, k))
            await asyncio.sleep(0.002)
    except ConnectionClosed:
        pass
    await reader


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("count", type=int)
    parser.add_argument("messages", type=int)
    parser.add_argument("--cafile")
    options = parser.parse_args()
    context = ssl.create_default_context(cafile=options.cafile) if options.url.startswith("wss:") else None

    async def connect(i):
        try:
            return i, await ws_connect(options.url + "c%d" % i, ssl=context, ping_interval=None,
                                      max_size=None, compression=None, open_timeout=60, close_timeout=2)
        except Exception:
            return i, None

    opened = await asyncio.gather(*(connect(i) for i in range(options.count)))
    opened = [(i, ws) for i, ws in opened if ws is not None]
    say("OPEN %d" % len(opened))
    totals = {"got": 0, "bad": 0}
    go = asyncio.Event()
    tasks = [asyncio.ensure_future(client(i, ws, options.messages, totals, go)) for i, ws in opened]
    go.set()
    await asyncio.gather(*tasks)
    say("GOT %d" % totals["got"])
    say("BAD %d" % totals["bad"])


if __name__ == "__main__":
    asyncio.run(main())
