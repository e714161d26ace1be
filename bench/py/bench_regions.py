"""regions().list() against the platform simulator: calls per second and the client's CPU
time per call, sequential and 100 calls in flight; beside it, for scale, the same figures for
grpcio's asyncio client making a unary call with a reply of about the same size to a grpcio
server in another process (skipped with a message when grpcio is not installed; it is a
benchmark-only requirement, bench/py/requirements.txt).

    python3 bench/py/bench_regions.py [--calls N] [--concurrency C]

Each client runs in a process of its own, so its CPU time (user + system, all its threads)
is its own: the servers run in other processes. Install the package first (`pip install .`).
"""

from __future__ import annotations

import argparse
import asyncio
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from harness import ROOT, cpu_seconds, simulator, stop

GRPC_METHOD = "/bench.Regions/List"
WARMUP = 200




async def measure(call, calls: int, concurrency: int) -> dict[str, float]:
    async def worker(n: int) -> None:
        for _ in range(n):
            await call()

    shares = [calls // concurrency + (i < calls % concurrency) for i in range(concurrency)]
    cpu, wall = cpu_seconds(), time.perf_counter()
    await asyncio.gather(*(worker(n) for n in shares))
    wall, cpu = time.perf_counter() - wall, cpu_seconds() - cpu
    return {"calls": calls, "wall_s": wall, "cpu_s": cpu}


async def run_modes(call, calls: int, concurrency: int) -> dict[str, dict[str, float]]:
    await measure(call, WARMUP, 1)  # connection set up, caches warm
    return {
        "sequential": await measure(call, calls, 1),
        f"{concurrency} in flight": await measure(call, calls, concurrency),
    }


# --- the two clients, each run as `--client NAME` in a process of its own ---


async def ze_client(args) -> dict:
    import ze_sdk

    regions = ze_sdk.Client(token="bench", base_url=args.url).regions()
    reply = await regions.list()
    assert len(reply) == 3
    return await run_modes(regions.list, args.calls, args.concurrency)


async def grpc_client(args) -> dict:
    import grpc

    credentials = grpc.ssl_channel_credentials(Path(args.ca).read_bytes())
    async with grpc.aio.secure_channel(args.url, credentials) as channel:
        stub = channel.unary_unary(GRPC_METHOD)
        reply = await stub(b"")
        assert len(reply) == args.reply_size
        return await run_modes(lambda: stub(b""), args.calls, args.concurrency)


def grpc_server(args) -> None:
    """A grpcio server whose one method answers with `reply_size` bytes."""
    from concurrent import futures

    import grpc

    reply = os.urandom(args.reply_size)
    handler = grpc.method_handlers_generic_handler(
        "bench.Regions", {"List": grpc.unary_unary_rpc_method_handler(lambda request, context: reply)})
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=8))
    server.add_generic_rpc_handlers((handler,))
    credentials = grpc.ssl_server_credentials(
        [(Path(args.key).read_bytes(), Path(args.ca).read_bytes())])
    port = server.add_secure_port("127.0.0.1:0", credentials)
    server.start()
    print(port, flush=True)
    sys.stdin.read()  # until the parent closes our stdin
    server.stop(0)


# --- the driver ---


def run_client(name: str, url: str, ca: str, args, extra: dict[str, str]) -> dict:
    command = [sys.executable, __file__, "--client", name, "--url", url, "--ca", ca,
               "--calls", str(args.calls), "--concurrency", str(args.concurrency),
               "--reply-size", str(args.reply_size)]
    out = subprocess.run(command, check=True, capture_output=True, text=True, cwd=ROOT,
                         env=dict(os.environ, **extra))
    return json.loads(out.stdout)






def regions_reply_size(info: dict) -> int:
    """The size of the simulator's region.list reply frame, so both clients carry alike."""
    sys.path.insert(0, str(ROOT))
    from sim.codec import Codec
    from sim.model import Model
    from sim.schema import load_schema

    schema, _ = load_schema(None)
    codec = Codec(schema)
    reply = codec.schema.operations["region.list"].reply
    return len(codec.encode_result(reply, {"regions": [r.wire() for r in Model.seeded(0).regions]}, None,
                                   is_error=False))


def report(name: str, results: dict) -> None:
    for mode, r in results.items():
        print(f"  {name:<8} {mode:<14} {r['calls'] / r['wall_s']:>9.0f} calls/s"
              f" {r['cpu_s'] / r['calls'] * 1e6:>9.1f} µs CPU/call")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=5000)
    parser.add_argument("--concurrency", type=int, default=100)
    parser.add_argument("--client", choices=["ze", "grpc"])
    parser.add_argument("--grpc-server", action="store_true")
    parser.add_argument("--url")
    parser.add_argument("--ca")
    parser.add_argument("--key")
    parser.add_argument("--reply-size", type=int, default=0)
    args = parser.parse_args()

    if args.grpc_server:
        grpc_server(args)
        return 0
    if args.client:
        body = ze_client if args.client == "ze" else grpc_client
        print(json.dumps(asyncio.run(body(args))))
        return 0

    with simulator() as info:
        args.reply_size = regions_reply_size(info)
        print(f"regions().list(): {args.calls} calls per mode, reply {args.reply_size} bytes")
        ours = run_client("ze", info["base_url"], info["ca_file"], args, {"ZE_TLS_CA_FILE": info["ca_file"]})
    report("ze_sdk", ours)

    with tempfile.TemporaryDirectory(prefix="ze-bench-") as tmp:

        try:
            import grpc  # noqa: F401
        except ImportError:
            print("grpcio is not installed: skipping the comparison"
                  " (pip install -r bench/py/requirements.txt)")
            return 0

        sys.path.insert(0, str(ROOT))
        from sim.certs import make_identity

        identity = make_identity(Path(tmp), "grpc", "localhost")
        server = subprocess.Popen(
            [sys.executable, __file__, "--grpc-server", "--reply-size", str(args.reply_size),
             "--ca", str(identity.cert_file), "--key", str(identity.key_file)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            port = int(server.stdout.readline())
            theirs = run_client("grpc", f"localhost:{port}", str(identity.cert_file), args, {})
        finally:
            stop(server)
        report("grpcio", theirs)

    print("CPU per call, ze_sdk / grpcio:")
    for mode in ours:
        ratio = (ours[mode]["cpu_s"] / ours[mode]["calls"]) / (
            theirs[mode]["cpu_s"] / theirs[mode]["calls"])
        print(f"  {mode:<14} {ratio:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
