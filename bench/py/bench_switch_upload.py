"""Machine.switch of a seeded 64 MiB source tree against the platform simulator, twice: cold
(the content store holds none of its chunks, so every chunk travels) and warm (it holds all of
them, so only digests do). Reports the client process's CPU time per MiB of source for each,
beside the CPU time per MiB of `b3sum` (Debian's BLAKE3 tool, a benchmark-only requirement)
over the same files in the same run. A warm switch reads, chunks and hashes every byte, so
`b3sum` is its floor; the goal is a warm switch within four times it.

    python3 bench/py/bench_switch_upload.py [--mib N] [--seed S]

The client runs in a process of its own, so its CPU time (user + system, all its threads) is
its own: the simulator runs in another. Install the package first (`pip install .`).
"""

from __future__ import annotations

import argparse
import asyncio
import json
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from harness import ROOT, control, cpu_seconds, simulator


def make_tree(root: Path, mib: int, seed: int) -> int:
    """Files from 1 KiB to 8 MiB of seeded random bytes, `mib` MiB in all."""
    rng = random.Random(seed)
    left = mib << 20
    n = 0
    while left > 0:
        size = min(left, rng.choice([1 << 10, 64 << 10, 1 << 20, 8 << 20]))
        path = root / f"d{n % 7}" / f"f{n}.bin"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(rng.randbytes(size))
        left -= size
        n += 1
    (root / "flake.nix").write_text("{ outputs = _: { }; }\n")
    return n + 1


async def client(args) -> dict:
    import _ze_sdk

    client = _ze_sdk.Client(token="sim-token", base_url=args.url)
    machine = client.machines().connect(args.machine)
    out = {}
    for label in ("cold", "warm"):
        cpu, wall = cpu_seconds(), time.perf_counter()
        await machine.switch(args.tree, configuration="web")
        out[label] = {"cpu_s": cpu_seconds() - cpu, "wall_s": time.perf_counter() - wall}
    return out


def b3sum_cpu(tree: Path) -> float:
    files = sorted(str(p) for p in tree.rglob("*") if p.is_file())
    before = cpu_seconds(resource.RUSAGE_CHILDREN)
    # One thread, as the switch hashes each chunk on one.
    subprocess.run(["b3sum", "--num-threads", "1", "--no-mmap", *files], check=True,
                   stdout=subprocess.DEVNULL)
    return cpu_seconds(resource.RUSAGE_CHILDREN) - before


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--mib", type=int, default=64)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--client", action="store_true")
    parser.add_argument("--url")
    parser.add_argument("--machine")
    parser.add_argument("--tree")
    args = parser.parse_args()
    if args.client:
        print(json.dumps(asyncio.run(client(args))))
        return 0
    if shutil.which("b3sum") is None:
        sys.exit("bench: b3sum is not installed (Debian package b3sum)")

    with tempfile.TemporaryDirectory() as tmp:
        tree = Path(tmp) / "tree"
        files = make_tree(tree, args.mib, args.seed)
        with simulator() as info:
            model = control(info, {"cmd": "model"})["model"]
            web = next(m["id"] for m in model["machines"] if m["name"] == "web")
            out = subprocess.run(
                [sys.executable, __file__, "--client", "--url", info["base_url"], "--machine", web,
                 "--tree", str(tree)],
                check=True, capture_output=True, text=True, cwd=ROOT,
                env=dict(os.environ, ZE_TLS_CA_FILE=info["ca_file"]))
            results = json.loads(out.stdout)
        b3 = b3sum_cpu(tree)

    mib = args.mib
    print(f"switch of a {mib} MiB tree ({files} files), client CPU per MiB:")
    for label in ("cold", "warm"):
        r = results[label]
        print(f"  {label}: {1000 * r['cpu_s'] / mib:7.2f} ms/MiB  (wall {r['wall_s']:.2f} s)")
    print(f"  b3sum: {1000 * b3 / mib:7.2f} ms/MiB")
    print(f"  warm / b3sum: {results['warm']['cpu_s'] / b3:.2f}x (goal: at most 4x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
