#!/usr/bin/env python3
"""A slow office link on loopback: a TCP relay that delays every byte by a fixed time in each
direction, in front of a server. This kernel has no netem; the relay stands in for it.

usage: slow-link-relay.py LISTEN_PORT TARGET_PORT [DELAY_MS]   (127.0.0.1 both; 25 ms default)

Each direction keeps its bytes in order and sends each piece DELAY_MS after it arrived, so the
link has a round trip of twice the delay and no bandwidth limit of its own. A new connection
costs one round trip before its first byte goes on, as a TCP handshake over the link would.
The relay prints "ready" once it listens, and runs until killed.
"""

import asyncio
import sys


async def pipe(reader, writer, delay):
    """Copies reader to writer, each piece `delay` seconds after it arrived."""
    loop = asyncio.get_running_loop()
    pieces = asyncio.Queue()

    async def receive():
        while True:
            data = await reader.read(1 << 16)
            await pieces.put((loop.time() + delay, data))
            if not data:
                return

    async def send():
        while True:
            due, data = await pieces.get()
            await asyncio.sleep(max(0.0, due - loop.time()))
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    try:
        await asyncio.gather(receive(), send())
    except (ConnectionError, OSError):
        pass


async def relay(client_reader, client_writer, target_port, delay):
    await asyncio.sleep(2 * delay)  # the handshake's round trip
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pipe(client_reader, server_writer, delay),
                         pipe(server_reader, client_writer, delay))
    for writer in (client_writer, server_writer):
        writer.close()


async def main():
    listen_port, target_port = int(sys.argv[1]), int(sys.argv[2])
    delay = (int(sys.argv[3]) if len(sys.argv) > 3 else 25) / 1000
    server = await asyncio.start_server(
        lambda r, w: relay(r, w, target_port, delay), "127.0.0.1", listen_port)
    print("ready", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
