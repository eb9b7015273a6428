#!/usr/bin/python3
"""WebSocket client for the server tests (python websockets, legacy client API).

usage: ws_server_client.py [--cafile CA] URL STEP...

Connects, runs the steps in order and prints one line per event to standard output:
  OPEN                 the upgrade succeeded
  TEXT HEX / BINARY HEX  a message arrived (payload in hex, "-" when empty)
  CLOSED CODE          the connection ended (CODE as websockets reports it)
  FAILED TEXT          the upgrade failed
Messages are read in the background for as long as reading is on.

steps:
  text:HEX  binary:HEX   send a message (HEX may be empty)
  big:N                  send a binary message of N bytes
  wait:N                 wait until N messages have arrived (at most 30 s)
  sleep:S                wait S seconds
  close                  send a close frame (1000) and wait for the server's answer
  nopong                 answer no ping from now on
  noread                 stop reading from the socket
  hold                   stay until stopped
"""
import argparse
import asyncio
import ssl
import sys

# The legacy asyncio interface, named explicitly (see ws_peer.py).
from websockets.exceptions import ConnectionClosed
from websockets.legacy.client import WebSocketClientProtocol, connect as ws_connect


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Protocol(WebSocketClientProtocol):
    answer_pings = True

    async def pong(self, data=b""):
        if self.answer_pings:
            await super().pong(data)


async def reader(ws, received):
    try:
        async for message in ws:
            kind = "TEXT" if isinstance(message, str) else "BINARY"
            payload = message.encode() if isinstance(message, str) else message
            say("%s %s" % (kind, payload.hex() or "-"))
            received.append(message)
    except ConnectionClosed:
        pass
    say("CLOSED %s" % ws.close_code)


async def run_steps(ws, task, received, steps):
    for step in steps:
        name, _, value = step.partition(":")
        if name == "text":
            await ws.send(bytes.fromhex(value).decode("utf-8", "surrogateescape"))
        elif name == "binary":
            await ws.send(bytes.fromhex(value))
        elif name == "big":
            await ws.send(b"\x01" * int(value))
        elif name == "wait":
            for _ in range(3000):
                if len(received) >= int(value) or task.done():
                    break
                await asyncio.sleep(0.01)
        elif name == "sleep":
            await asyncio.sleep(float(value))
        elif name == "close":
            await ws.close(1000)
            await task
        elif name == "nopong":
            ws.answer_pings = False
        elif name == "noread":
            ws.transport.pause_reading()
        elif name == "hold":
            await asyncio.Future()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("--cafile")
    parser.add_argument("steps", nargs="*")
    options = parser.parse_args()
    context = None
    if options.url.startswith("wss:"):
        context = ssl.create_default_context(cafile=options.cafile)
    try:
        ws = await ws_connect(options.url, ssl=context, ping_interval=None, max_size=None, max_queue=None,
                                      compression=None, create_protocol=Protocol, open_timeout=20)
    except Exception as error:  # the upgrade or the connect failed
        say("FAILED %s" % error)
        return
    say("OPEN")
    received = []
    task = asyncio.ensure_future(reader(ws, received))
    try:
        await run_steps(ws, task, received, options.steps)
    except ConnectionClosed:
        pass  # the server ended the connection; the reader reports how
    if not task.done():
        await asyncio.wait_for(task, 60)
    say("DONE")


if __name__ == "__main__":
    asyncio.run(main())
