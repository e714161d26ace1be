"""Load-insensitive counts per unary call of the C++ core: `rpc_bench` with one caller, run
twice with a fixed number of calls (ZE_BENCH_CALLS), once with few and once with many; the
difference divided by the difference in calls is the steady-state cost of one call, the
setup (simulator start, connect, warm-up) cancelling out. `--case bare` counts the bare
WebTransport stream round trip of the same size instead: the transport's share of a call.

    python3 bench/call_counts.py [--bench build/test/bench/rpc_bench] [--few 100] [--many 600]
                                 [--no-callgrind] [--no-strace] [--cpu 2] [--case call|bare]

callgrind gives instructions and calls of malloc and operator new (client process only: the
simulator is another process and is not traced); `strace -f` gives the client's system calls
by name (the simulator's own are left out by process). Wall-clock time is not shown: it is
what a shared machine disturbs.
"""

from __future__ import annotations

import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
ALLOCATORS = {"malloc": "malloc", "operator new(unsigned long)": "operator new"}


# What is counted: a region.list call, or the bare stream round trip of the same size under it.
CASES = {"call": "BM_RegionList", "bare": "BM_BareStreamRoundTrip"}


def run(bench: list[str], calls: int, wrapper: list[str], cpu: str | None) -> None:
    env = dict(os.environ, ZE_BENCH_CALLS=str(calls))
    cmd = wrapper + bench
    if cpu:
        cmd = ["taskset", "-c", cpu] + cmd
    subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def callgrind_counts(path: Path) -> dict[str, float]:
    """Total instructions, and the calls into each allocator, of one callgrind output file."""
    names: dict[str, str] = {}
    counts: collections.Counter[str] = collections.Counter()
    total = 0
    target = None
    for line in path.read_text(errors="replace").splitlines():
        if line.startswith("cfn="):
            m = re.match(r"cfn=\((\d+)\)(?: (.*))?", line)
            if m:
                if m.group(2):
                    names[m.group(1)] = m.group(2)
                target = names.get(m.group(1))
            else:
                target = line[4:]
        elif line.startswith("fn="):
            m = re.match(r"fn=\((\d+)\)(?: (.*))?", line)
            if m and m.group(2):
                names[m.group(1)] = m.group(2)
        elif line.startswith("calls=") and target is not None:
            label = ALLOCATORS.get(target)
            if label:
                counts[label] += int(line[6:].split()[0])
            target = None
        elif line.startswith("summary:") or line.startswith("totals:"):
            total = int(line.split()[1])
    out: dict[str, float] = {"instructions": float(total)}
    for label in ALLOCATORS.values():
        out[label] = float(counts[label])
    return out


def callgrind(bench: list[str], calls: int, cpu: str | None) -> dict[str, float]:
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "callgrind.out"
        run(bench, calls, ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"], cpu)
        return callgrind_counts(out)


def strace(bench: list[str], calls: int, cpu: str | None) -> dict[str, float]:
    """System calls by name of the benchmark's own threads (not the simulator's)."""
    with tempfile.TemporaryDirectory() as tmp:
        prefix = Path(tmp) / "trace"
        run(bench, calls, ["strace", "-f", "-ff", "-qq", "-o", str(prefix)], cpu)
        texts = {int(f.name.split(".")[-1]): f.read_text(errors="replace") for f in Path(tmp).glob("trace.*")}
        children: dict[int, list[int]] = collections.defaultdict(list)
        for pid, text in texts.items():
            for m in re.finditer(r"^(?:clone3?|vfork|fork)\(.*= (\d+)$", text, re.M):
                children[pid].append(int(m.group(1)))
        # The simulator (started by the benchmark) and every thread it starts.
        skip = [pid for pid, text in texts.items() if re.search(r'^execve\("[^"]*python', text, re.M)]
        while skip:
            pid = skip.pop()
            texts.pop(pid, None)
            skip.extend(children.get(pid, []))
        counts: collections.Counter[str] = collections.Counter()
        for text in texts.values():
            for m in re.finditer(r"^(\w+)\(", text, re.M):
                counts[m.group(1)] += 1
        return {k: float(v) for k, v in counts.items()}


def per_call(few: dict[str, float], many: dict[str, float], calls: int) -> dict[str, float]:
    keys = set(few) | set(many)
    return {k: (many.get(k, 0.0) - few.get(k, 0.0)) / calls for k in keys}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bench", default=str(ROOT / "build/test/bench/rpc_bench"))
    parser.add_argument("--few", type=int, default=100)
    parser.add_argument("--many", type=int, default=600)
    parser.add_argument("--cpu", help="pin the benchmark (and the simulator it starts) to these CPUs")
    parser.add_argument("--no-callgrind", action="store_true")
    parser.add_argument("--no-strace", action="store_true")
    parser.add_argument("--case", choices=sorted(CASES), default="call",
                        help="a region.list call, or the bare stream round trip of the same size under it")
    args = parser.parse_args()
    bench = [args.bench, f"--benchmark_filter={CASES[args.case]}"]
    calls = args.many - args.few
    if not args.no_callgrind:
        cg = per_call(callgrind(bench, args.few, args.cpu), callgrind(bench, args.many, args.cpu), calls)
        print(f"instructions per call: {cg['instructions'] / 1000:.1f} K")
        for label in ALLOCATORS.values():
            print(f"{label} per call: {cg[label]:.1f}")
    if not args.no_strace:
        sc = per_call(strace(bench, args.few, args.cpu), strace(bench, args.many, args.cpu), calls)
        print(f"system calls per call: {sum(sc.values()):.1f}")
        for name, n in sorted(sc.items(), key=lambda kv: -kv[1]):
            if abs(n) >= 0.05:
                print(f"  {name}: {n:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
