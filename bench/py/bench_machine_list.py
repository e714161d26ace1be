"""machines().list() of a 1,000-machine fleet against the platform simulator: the client's CPU
time per machine (user + system, all its threads) to receive, decode and hand back the reply
as `MachineInfo` records, and the same with every field of every record read once.

    python3 bench/py/bench_machine_list.py [--calls N]

The simulator answers every listing with the same fleet (a scripted reply); it runs in a
process of its own, so its encoding is not counted. Install the package first
(`pip install .`).
"""

from __future__ import annotations

import argparse
import asyncio
import json
import sys
import time
import uuid

from harness import control, cpu_seconds, run_client, simulator

MACHINES = 1_000
CREATED_AT = 1_700_000_000_000
REGION = {"id": str(uuid.UUID(int=1)), "slug": "us-west-1", "display_name": "US West", "status": "active"}


def machine(n: int) -> dict:
    running = n % 4 != 0
    return {
        "id": str(uuid.UUID(int=(7 << 76) | n)), "name": f"machine-{n}", "image": "ze/base:latest",
        "status": "Running" if running else "Stopped", "ipv6": f"fd00::{n:x}",
        "ipv4": f"10.0.{n // 256}.{n % 256}" if n % 2 else None, "memory_mib": 1024, "cpu_cores": 2,
        "ephemeral": False, "started_at": CREATED_AT + n if running else None,
        "stopped_at": None if running else CREATED_AT + 2 * n, "failure_reason": None,
        "created_at": CREATED_AT + n, "updated_at": CREATED_AT + n, "region": REGION,
        "owner_id": str(uuid.UUID(int=2)), "disk_bytes_used": n << 20,
        "internet_ingress": True, "internet_egress": n % 3 != 0,
    }


async def client(args) -> dict:
    import ze_sdk

    machines = ze_sdk.Client(token="bench", base_url=args.url).machines()
    listed = await machines.list()  # warm: connection, first decode
    assert len(listed) == MACHINES and listed[1].region == "us-west-1"
    del listed

    async def timed(read_all: bool) -> dict:
        cpu, wall = cpu_seconds(), time.perf_counter()
        for _ in range(args.calls):
            listed = await machines.list()
            assert len(listed) == MACHINES
            if read_all:
                for info in listed:
                    info.values()
        return {"cpu_s": cpu_seconds() - cpu, "wall_s": time.perf_counter() - wall}

    return {"decode": await timed(False), "decode_and_read": await timed(True)}


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--client", action="store_true")
    parser.add_argument("--url")
    args = parser.parse_args()
    if args.client:
        print(json.dumps(asyncio.run(client(args))))
        return 0

    with simulator() as info:
        control(info, {"cmd": "script", "op": "vm.list", "attempt": None,
                       "script": {"steps": [{"reply": {"vms": [machine(n) for n in range(MACHINES)]}}]}})
        result = run_client(__file__, info, "--calls", str(args.calls))
    per_machine = args.calls * MACHINES
    print(f"machines().list(): {MACHINES} machines, {args.calls} listings")
    for name, label in (("decode", "records"), ("decode_and_read", "records, every field read")):
        r = result[name]
        print(f"  {label:<28} {r['cpu_s'] / per_machine * 1e6:6.2f} µs CPU/machine"
              f"  ({r['wall_s'] / args.calls * 1e3:.1f} ms wall/listing)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
