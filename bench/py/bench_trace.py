"""observability().trace(id) over a large span tree against the platform simulator: the
client's CPU time per span, beside a baseline measured in the same process and run, the same
tree as JSON decoded with json.loads and flattened into one dict per span with the same
iterative pre-order walk.

    python3 bench/py/bench_trace.py [--rounds N]

The tree holds 20,000 spans: a chain 200 levels deep and 99 roots of 199 children each. The
simulator sends it as a scripted reply. Our figure is taken twice: the call alone (the reply
decoded and flattened into rows on the client's runtime), and the call plus one read of
`spans`, which builds the 20,000 `TraceSpan` objects, the fair match for the baseline's dicts.
CPU is user + system of this process, all its threads; the simulator runs in another process.
Install the package first (`pip install .`).
"""

from __future__ import annotations

import argparse
import asyncio
import json
import os
import sys

from harness import control, cpu_seconds, simulator

TRACE_ID = "bench-trace"
CHAIN = 200
ROOTS, CHILDREN = 99, 199




def node(span_id: str, parent: str | None, depth: int) -> dict:
    value = {"span_id": span_id, "span_name": f"op-{depth}", "span_kind": "internal",
             "service_name": "orchestrator", "started_at": 1_700_000_000_000 + depth,
             "duration_ns": 125_000, "status_code": "ok", "request_id": "req-bench",
             "span_attributes": [{"key": "depth", "value": str(depth)}],
             "resource_attributes": [{"key": "host.name", "value": "node-1"}], "children": []}
    if parent is not None:
        value["parent_span_id"] = parent
    return value


def tree() -> dict:
    """The reply as JSON, the chain written out level by level."""
    chain = node("c0", None, 0)
    tip = chain
    for level in range(1, CHAIN):
        child = node(f"c{level}", f"c{level - 1}", level)
        tip["children"].append(child)
        tip = child
    roots = [chain]
    for r in range(ROOTS):
        root = node(f"r{r}", None, 0)
        root["children"] = [node(f"r{r}.{c}", f"r{r}", 1) for c in range(CHILDREN)]
        roots.append(root)
    return {"trace_id": TRACE_ID, "roots": roots, "events": [], "fanout_warnings": []}


def scripted_tree() -> dict:
    """The same reply for the simulator, the chain as `$chain` (its encoder does not recurse)."""
    value = tree()
    link = dict(node("c", "c", 1))
    del link["children"]
    value["roots"][0] = {"$chain": {"depth": CHAIN, "field": "children", "node": link}}
    return value


def flatten(reply: dict) -> list[dict]:
    rows = []
    stack = [(r, 0) for r in reversed(reply["roots"])]
    while stack:
        n, depth = stack.pop()
        rows.append({"span_id": n["span_id"], "parent_span_id": n.get("parent_span_id"), "depth": depth,
                     "name": n["span_name"], "kind": n["span_kind"], "service_name": n["service_name"],
                     "started_at": n["started_at"], "duration_ns": n["duration_ns"],
                     "status_code": n["status_code"], "status_message": n.get("status_message"),
                     "request_id": n.get("request_id"), "operation_id": n.get("operation_id"),
                     "attributes": n["span_attributes"]})
        stack.extend((c, depth + 1) for c in reversed(n["children"]))
    return rows


def per_span(fn, rounds: int) -> float:
    fn()  # warm
    cpu = cpu_seconds()
    for _ in range(rounds):
        fn()
    return (cpu_seconds() - cpu) / rounds / (CHAIN + ROOTS * (CHILDREN + 1)) * 1e9


async def ours(url: str, rounds: int) -> tuple[float, float]:
    import ze_sdk

    observability = ze_sdk.Client(token="bench", base_url=url).observability()
    detail = await observability.trace(TRACE_ID)
    spans = detail.spans
    assert len(spans) == CHAIN + ROOTS * (CHILDREN + 1) and spans[CHAIN - 1].depth == CHAIN - 1

    async def call_only():
        await observability.trace(TRACE_ID)

    async def call_and_read():
        (await observability.trace(TRACE_ID)).spans

    async def timed(body) -> float:
        await body()
        cpu = cpu_seconds()
        for _ in range(rounds):
            await body()
        return (cpu_seconds() - cpu) / rounds / len(spans) * 1e9

    return await timed(call_only), await timed(call_and_read)




def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=20)
    args = parser.parse_args()

    text = json.dumps(tree())
    baseline = per_span(lambda: flatten(json.loads(text)), args.rounds)

    with simulator() as info:
        control(info, {"cmd": "script", "op": "observability.trace_span_tree", "attempt": None,
                       "script": {"steps": [{"reply": scripted_tree()}]}})
        os.environ["ZE_TLS_CA_FILE"] = info["ca_file"]
        call_only, call_and_read = asyncio.run(ours(info["base_url"], args.rounds))

    spans = CHAIN + ROOTS * (CHILDREN + 1)
    print(f"trace of {spans} spans (a {CHAIN}-level chain), {args.rounds} rounds; CPU per span:")
    print(f"  ze_sdk trace()               {call_only:8.0f} ns")
    print(f"  ze_sdk trace() + .spans      {call_and_read:8.0f} ns")
    print(f"  json.loads + flatten (dicts) {baseline:8.0f} ns")
    print(f"  ratio (trace() + .spans) / baseline: {call_and_read / baseline:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
