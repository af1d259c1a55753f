#!/usr/bin/env python3
"""A TCP relay that holds every piece of data for a fixed time in each direction.

    delayrelay.py <upstream port> <delay ms> <limit s>

Listens on a free port of 127.0.0.1, prints that port on a line of its own once it
accepts, and relays each connection to 127.0.0.1:<upstream port>. Whatever one side sends
reaches the other side <delay ms> later, in order, so a request and its answer take
two delays: a round trip of 2 x <delay ms>, as a long link would give. A new connection
waits one round trip before its first byte moves, as a TCP handshake would. Bandwidth is
not limited.

The relay ends on its own after <limit s> seconds, or on SIGTERM or SIGINT, and then
closes every connection it holds.
"""
import asyncio
import collections
import signal
import sys
import time

CHUNK = 64 * 1024


async def pump(reader, writer, delay):
    """Moves reader's bytes to writer, each piece `delay` seconds after it arrived."""
    pieces = collections.deque()
    arrived = asyncio.Event()

    async def receive():
        while True:
            try:
                data = await reader.read(CHUNK)
            except ConnectionError:
                data = b""  # a reset ends this direction like a close
            pieces.append((time.monotonic() + delay, data))
            arrived.set()
            if not data:
                return

    async def deliver():
        while True:
            while not pieces:
                arrived.clear()
                await arrived.wait()
            due, data = pieces.popleft()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    receiver = asyncio.ensure_future(receive())
    try:
        await deliver()
    finally:
        receiver.cancel()


async def relay(client_reader, client_writer, upstream_port, delay):
    server_writer = None
    try:
        await asyncio.sleep(2 * delay)  # the handshake's round trip
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", upstream_port)
        up = asyncio.ensure_future(pump(client_reader, server_writer, delay))
        down = asyncio.ensure_future(pump(server_reader, client_writer, delay))
        done, _ = await asyncio.wait([up, down], return_when=asyncio.FIRST_COMPLETED)
        # A client that closed its side is passed on; the server's last bytes still go back.
        if up in done and up.exception() is None and not down.done():
            await asyncio.wait([down], timeout=5)
        for task in (up, down):
            task.cancel()
    except (ConnectionError, OSError, asyncio.CancelledError):
        pass
    finally:
        for writer in (client_writer, server_writer):
            if writer is not None:
                writer.close()


async def main(upstream_port, delay, limit):
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    loop.call_later(limit, stop.set)
    connections = set()

    def accepted(reader, writer):
        task = asyncio.ensure_future(relay(reader, writer, upstream_port, delay))
        connections.add(task)
        task.add_done_callback(connections.discard)

    server = await asyncio.start_server(accepted, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await stop.wait()
    server.close()
    for task in list(connections):
        task.cancel()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: delayrelay.py <upstream port> <delay ms> <limit s>")
    asyncio.run(main(int(sys.argv[1]), float(sys.argv[2]) / 1000, float(sys.argv[3])))
