#!/usr/bin/env python3
"""Opens N GET /events streams to the bridge, waits for each first heartbeat, prints
"ready", then keeps reading until it is killed (or the time limit passes)."""
import asyncio
import sys

PORT, COUNT, LIMIT = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
REQUEST = f"GET /events HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n\r\n".encode()


async def stream(ready):
    reader, writer = await asyncio.open_connection("127.0.0.1", PORT)
    writer.write(REQUEST)
    got = b""
    while b"event: heartbeat" not in got:
        got += await reader.read(4096)
    ready.release()
    while await reader.read(4096):
        pass


async def main():
    ready = asyncio.Semaphore(0)
    tasks = [asyncio.create_task(stream(ready)) for _ in range(COUNT)]
    for _ in range(COUNT):
        await ready.acquire()
    print("ready", flush=True)
    await asyncio.wait(tasks, timeout=LIMIT)


asyncio.run(main())
