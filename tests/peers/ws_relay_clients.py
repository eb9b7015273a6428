#!/usr/bin/python3
"""WebSocket clients whose messages the server relays from one to the next, for the tests of
sends and closes that a server callback makes on other sessions.

usage: ws_relay_clients.py URL COUNT MESSAGES [--cafile CA] [--deaf SECONDS]

Opens COUNT connections to URL + "r<i>" (i from 0; COUNT even) and prints "OPEN <opened>". Each
client waits for the text "go" from the server, then sends MESSAGES texts "m:<i>:<k>" as fast
as it can; the server is to forward each one to client (i + 1) % COUNT as "to:<j>:m:<i>:<k>".
Each client checks that it receives its predecessor's messages whole and in order. Once every
client has all of them (or 60 seconds passed) it prints "GOT <received>" and "BAD <wrong or out
of order>". Then every even client sends "bye" at once, on which the server is to close the
session of the next client (i + 1), and closes its own connection; each odd client reads
nothing for SECONDS (default 0), so that it answers no close frame before then, and then waits
up to 30 seconds for the server to end its connection. It prints "ENDED <connections ended>".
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


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("count", type=int)
    parser.add_argument("messages", type=int)
    parser.add_argument("--cafile")
    parser.add_argument("--deaf", type=float, default=0)
    options = parser.parse_args()
    count, messages = options.count, options.messages
    context = ssl.create_default_context(cafile=options.cafile) if options.url.startswith("wss:") else None

    async def connect(i):
        try:
            return await ws_connect(options.url + "r%d" % i, ssl=context, ping_interval=None, max_size=None,
                                    compression=None, open_timeout=60, close_timeout=2)
        except Exception:
            return None

    sockets = await asyncio.gather(*(connect(i) for i in range(count)))
    say("OPEN %d" % sum(ws is not None for ws in sockets))
    if any(ws is None for ws in sockets):
        return
    totals = {"got": 0, "bad": 0}

    async def relay(i, ws):
        expected = "to:%d:m:%d:" % (i, (i - 1) % count)
        received = 0
        # The predecessor may have been told to go first: its messages can come before ours.
        go = asyncio.Event()

        async def read():
            nonlocal received
            async for message in ws:
                if message == "go":
                    go.set()
                else:
                    if message != expected + str(received):
                        totals["bad"] += 1
                        if totals["bad"] <= 5:
                            say("WRONG %s%d %s" % (expected, received, message))
                    received += 1
                    totals["got"] += 1
                if received == messages and go.is_set():
                    return

        reader = asyncio.ensure_future(read())
        await go.wait()
        for k in range(messages):
            await ws.send("m:%d:%d" % (i, k))
        await reader

    try:
        await asyncio.wait_for(asyncio.gather(*(relay(i, ws) for i, ws in enumerate(sockets))), 60)
    except (asyncio.TimeoutError, ConnectionClosed):
        pass
    say("GOT %d" % totals["got"])
    say("BAD %d" % totals["bad"])

    async def leave(i, ws):
        try:
            if i % 2 == 0:
                await ws.send("bye")
                await ws.close()
            else:
                await asyncio.sleep(options.deaf)
                ws.transport.resume_reading()
                await asyncio.wait_for(ws.wait_closed(), 30)
            return True
        except ConnectionClosed:
            return True
        except asyncio.TimeoutError:
            return False

    for ws in sockets[1::2]:
        ws.transport.pause_reading()
    ended = await asyncio.gather(*(leave(i, ws) for i, ws in enumerate(sockets)))
    say("ENDED %d" % sum(ended))


if __name__ == "__main__":
    asyncio.run(main())
