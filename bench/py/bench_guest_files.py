"""Guest file transfers against the platform simulator: the client's CPU time per MiB (user +
system, all its threads) and the wall time of a 64 MiB `write_all_bytes` (every chunk
missing), of `read_file_stream` and of `read_all_bytes` of the same file. No goal: the
figures stand beside the byte-stream benchmark.

    python3 bench/py/bench_guest_files.py [--mib N]

The simulator runs in a process of its own, so its side is not counted. Install the package
first (`pip install .`).
"""

from __future__ import annotations

import argparse
import asyncio
import os
import time

from harness import cpu_seconds, simulator

PATH = "/srv/bench.bin"


async def measure(info: dict, mib: int) -> list[tuple[str, float, float]]:
    import _ze_sdk

    os.environ["ZE_TLS_CA_FILE"] = info["ca_file"]
    client = _ze_sdk.Client(token="sim-token", base_url=info["base_url"])
    web = client.machines().connect((await client.machines().get("web")).id)
    data = os.urandom(mib << 20)
    rows = []

    async def timed(name, run):
        wall, cpu = time.perf_counter(), cpu_seconds()
        await run()
        rows.append((name, time.perf_counter() - wall, cpu_seconds() - cpu))

    async def write():
        assert await web.write_all_bytes(PATH, data) == len(data)

    async def stream():
        got = 0
        async for chunk in await web.read_file_stream(PATH):
            got += len(chunk)
        assert got == len(data)

    async def read_all():
        assert len(await web.read_all_bytes(PATH)) == len(data)

    await timed("write_all_bytes", write)
    await timed("read_file_stream", stream)
    await timed("read_all_bytes", read_all)
    return rows


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mib", type=int, default=64)
    args = parser.parse_args()
    with simulator() as info:
        rows = asyncio.run(measure(info, args.mib))
    print(f"{args.mib} MiB each")
    for name, wall, cpu in rows:
        print(f"{name:18} {wall:7.3f} s wall  {args.mib / wall:8.1f} MiB/s  "
              f"{cpu / args.mib * 1e3:7.3f} ms client CPU per MiB")


if __name__ == "__main__":
    main()
