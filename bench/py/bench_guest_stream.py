"""A `ByteStream` echo through `connect_port` against the platform simulator: the client's
CPU time per MiB (user + system, all its threads; 64 MiB each way in 64 KiB writes), beside
the same figure for the bare WebTransport stream of `bench/quic_bench.cc` moving the same
bytes, started by this script. Also the figure of a 64 MiB `read_file_stream`, without a goal.

    python3 bench/py/bench_guest_stream.py [--mib N] [--quic-bench PATH]

The simulator runs in a process of its own, so its side is not counted. Install the package
first (`pip install .`) and build `quic_bench` (a CMake build with benchmarks, as
`scripts/test` makes it).
"""

from __future__ import annotations

import argparse
import asyncio
import json
import os
import subprocess
import sys
import time
from pathlib import Path

from harness import ROOT, cpu_seconds, simulator

ECHO_PORT = 7  # the simulator's agent echoes every port it has no other rule for
WRITE = 64 << 10
PATH = "/srv/bench-stream.bin"


async def measure(info: dict, mib: int) -> dict[str, dict[str, float]]:
    import _ze_sdk

    os.environ["ZE_TLS_CA_FILE"] = info["ca_file"]
    client = _ze_sdk.Client(token="sim-token", base_url=info["base_url"])
    web = client.machines().connect((await client.machines().get("web")).id)
    total = mib << 20
    block = os.urandom(WRITE)

    wall, cpu = time.perf_counter(), cpu_seconds()
    stream = await web.connect_port(ECHO_PORT)
    output = stream.output()

    async def send() -> None:
        for _ in range(total // WRITE):
            await stream.write(block)
        await stream.close()  # shuts the write half; the taken output runs on

    async def receive() -> int:
        got = 0
        async for chunk in output:
            got += len(chunk)
        return got

    _, echoed = await asyncio.gather(send(), receive())
    if echoed != total:
        sys.exit(f"bench: the echo returned {echoed} of {total} bytes")
    stream_row = {"wall_s": time.perf_counter() - wall, "cpu_s": cpu_seconds() - cpu, "mib": 2 * mib}

    assert await web.write_all_bytes(PATH, os.urandom(total)) == total
    wall, cpu = time.perf_counter(), cpu_seconds()
    read = 0
    async for chunk in await web.read_file_stream(PATH):
        read += len(chunk)
    if read != total:
        sys.exit(f"bench: read_file_stream gave {read} of {total} bytes")
    read_row = {"wall_s": time.perf_counter() - wall, "cpu_s": cpu_seconds() - cpu, "mib": mib}
    return {"byte_stream": stream_row, "read_file_stream": read_row}


def bare_stream(quic_bench: Path) -> float:
    """Client CPU ms per MiB (both ways) of quic_bench's 64 MiB echo on one bare stream."""
    out = subprocess.run([str(quic_bench), "--benchmark_filter=BM_Stream64MiBEcho",
                          "--benchmark_format=json"], check=True, capture_output=True, text=True,
                         cwd=ROOT)
    (row,) = [b for b in json.loads(out.stdout)["benchmarks"] if b["name"].startswith("BM_Stream64MiBEcho")]
    return row["client_cpu_ms_per_MiB"]


def find_quic_bench() -> Path | None:
    found = sorted(ROOT.glob("build/*/bench/quic_bench"), key=lambda p: p.stat().st_mtime)
    return found[-1] if found else None


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--mib", type=int, default=64)
    parser.add_argument("--quic-bench", type=Path, default=None)
    args = parser.parse_args()

    with simulator() as info:
        rows = asyncio.run(measure(info, args.mib))
    print(f"{args.mib} MiB each way, {WRITE >> 10} KiB writes; client CPU per MiB moved:")
    ours = {}
    for name, row in rows.items():
        ours[name] = row["cpu_s"] * 1e3 / row["mib"]
        print(f"  {name:<18} {ours[name]:7.2f} ms/MiB  ({row['mib'] / row['wall_s']:.1f} MiB/s wall)")

    quic_bench = args.quic_bench or find_quic_bench()
    if quic_bench is None:
        print("quic_bench is not built: no bare-stream comparison (build the benchmarks first)")
        return 0
    bare = bare_stream(quic_bench)
    print(f"  {'bare stream':<18} {bare:7.2f} ms/MiB  ({quic_bench.relative_to(ROOT)})")
    print(f"  ratio byte_stream / bare stream: {ours['byte_stream'] / bare:.2f}  (goal: at most 2)")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
