#!/usr/bin/python3
"""WebSocket server for the client tests (python websockets, legacy server API).

usage: ws_peer.py PORT [options]

Echoes every text and binary message as it came. Two text messages are queries instead:
  "?request"  answers with the upgrade request's target, then one "name: value" line per
              field in the order received
  "?frames"   answers with the number of frames that carried the last echoed message
  "?pings"    answers with the number of pings received from the client
  "?close"    closes the connection with the close code 1000
  "?reset"    resets the TCP connection

options:
  --tls CERT KEY       serve wss with that certificate (any TLS version the library allows)
  --pong-every N       answer only every Nth ping (0: answer none); default every ping
  --ping-every S       send a ping to the client every S seconds
  --ping-count N       stop after N pings (default: never stop)
  --size-above N       answer a message longer than N bytes with its size instead of echoing it
"""
import argparse
import asyncio
import socket
import ssl
import struct

# The legacy asyncio interface, named explicitly: it is the same from release 10 to 15, while
# the package's top-level names moved to a new implementation in 14.
from websockets.exceptions import ConnectionClosed
from websockets.frames import Opcode
from websockets.legacy.server import WebSocketServerProtocol, serve as ws_serve


class Protocol(WebSocketServerProtocol):
    pong_every = 1

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.pings_seen = 0
        self.frames = 0
        self.last_frames = 0

    async def pong(self, data=b""):
        self.pings_seen += 1
        if self.pong_every > 0 and self.pings_seen % self.pong_every == 0:
            await super().pong(data)

    async def read_frame(self, max_size):
        frame = await super().read_frame(max_size)
        if frame.opcode in (Opcode.TEXT, Opcode.BINARY):
            self.frames = 1
        elif frame.opcode == Opcode.CONT:
            self.frames += 1
        if frame.fin and frame.opcode in (Opcode.TEXT, Opcode.BINARY, Opcode.CONT):
            self.pending_frames = self.frames
        return frame


async def pinger(ws, every, count):
    sent = 0
    while count is None or sent < count:
        await asyncio.sleep(every)
        try:
            await ws.ping()
        except ConnectionClosed:
            return
        sent += 1


async def handler(ws, path=None, options=None):
    task = None
    if options.ping_every:
        task = asyncio.ensure_future(pinger(ws, options.ping_every, options.ping_count))
    try:
        async for message in ws:
            if message == "?request":
                lines = [ws.path] + ["%s: %s" % item for item in ws.request_headers.raw_items()]
                await ws.send("\n".join(lines))
            elif message == "?frames":
                await ws.send(str(ws.last_frames))
            elif message == "?pings":
                await ws.send(str(ws.pings_seen))
            elif message == "?close":
                await ws.close(1000)
            elif message == "?reset":
                sock = ws.transport.get_extra_info("socket")
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                ws.transport.abort()
                return
            elif options.size_above is not None and len(message) > options.size_above:
                await ws.send(str(len(message)))
            else:
                ws.last_frames = getattr(ws, "pending_frames", 0)
                await ws.send(message)
    except ConnectionClosed:
        pass
    finally:
        if task:
            task.cancel()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--tls", nargs=2)
    parser.add_argument("--pong-every", type=int, default=1)
    parser.add_argument("--ping-every", type=float, default=0)
    parser.add_argument("--ping-count", type=int, default=None)
    parser.add_argument("--size-above", type=int, default=None)
    options = parser.parse_args()
    Protocol.pong_every = options.pong_every
    context = None
    if options.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.tls[0], options.tls[1])

    async def serve(ws, path=None):
        await handler(ws, path, options)

    async with ws_serve(serve, ["127.0.0.1", "::1"], options.port, ssl=context, ping_interval=None,
                                max_size=None, max_queue=None, compression=None, create_protocol=Protocol):
        await asyncio.Future()


if __name__ == "__main__":
    asyncio.run(main())
