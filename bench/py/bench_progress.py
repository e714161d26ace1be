"""start_streaming() against the platform simulator: the client's CPU time per progress frame
of a start whose call streams 10,000 scripted events, beside the CPU time per sequential
regions().list() measured in the same run and the same process. The goal is a frame that
costs at most half a unary call.

    python3 bench/py/bench_progress.py [--events N] [--calls N]

The client runs in a process of its own, so its CPU time (user + system, all its threads)
is its own; the simulator runs in another. Install the package first (`pip install .`).
"""

from __future__ import annotations

import argparse
import asyncio
import json
import sys
import time
import uuid

from harness import ROOT, control, cpu_seconds, run_client, simulator

WARMUP = 200


def plain(value):
    """A wire value with its UUIDs as text, for the control channel's JSON."""
    if isinstance(value, uuid.UUID):
        return str(value)
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, list):
        return [plain(v) for v in value]
    return value


def script_start(info: dict, events: int) -> str:
    """Scripts the next "vm.start": `events` progress events, then the reply. Returns the id
    of the machine to start."""
    sys.path.insert(0, str(ROOT))
    from sim.model import Model

    machine = Model.seeded(0).fleet.by_name("db")
    steps = [{"yield": {"StepProgress": {"step_id": 1, "done": i, "total": events}}}
             for i in range(events)]
    steps.append({"reply": {"vm": plain(machine.wire())}})
    control(info, {"cmd": "script", "op": "vm.start", "attempt": None, "script": {"steps": steps}})
    return str(machine.id)


async def client_body(args) -> dict:
    import ze_sdk

    client = ze_sdk.Client(token="bench", base_url=args.url)
    regions = client.regions()
    for _ in range(WARMUP):
        await regions.list()
    cpu = cpu_seconds()
    for _ in range(args.calls):
        await regions.list()
    unary = (cpu_seconds() - cpu) / args.calls

    machine = client.machines().connect(args.machine)
    cpu, wall = cpu_seconds(), time.perf_counter()
    stream = await machine.start_streaming()
    frames = 0
    async for frame in stream:
        frames += 1
        last = frame
    wall, cpu = time.perf_counter() - wall, cpu_seconds() - cpu
    assert last.finished and last.error is None, last
    return {"unary_cpu_s": unary, "frames": frames, "stream_cpu_s": cpu, "stream_wall_s": wall}


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--events", type=int, default=10000)
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--client", action="store_true")
    parser.add_argument("--url")
    parser.add_argument("--machine")
    args = parser.parse_args()
    if args.client:
        print(json.dumps(asyncio.run(client_body(args))))
        return 0

    with simulator() as info:
        machine = script_start(info, args.events)
        result = run_client(__file__, info, "--machine", machine, "--calls", str(args.calls))
    per_frame = result["stream_cpu_s"] / result["frames"]
    unary = result["unary_cpu_s"]
    print(f"start_streaming(): {result['frames']} frames in {result['stream_wall_s']:.2f} s")
    print(f"  CPU per frame                {per_frame * 1e6:9.1f} µs")
    print(f"  CPU per regions().list()     {unary * 1e6:9.1f} µs  ({args.calls} sequential calls)")
    print(f"  frame / unary call           {per_frame / unary:9.2f}  (goal: at most 0.50)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
