"""keys().list() over a 10,000-key tree with a 100-level branch, against the platform
simulator: the client's CPU time per key (user + system, all its threads), beside the same
figure for `json.loads` of the same tree as JSON followed by an iterative pre-order walk into
one dict per key, measured in the same process in the same run.

    python3 bench/py/bench_keys.py [--calls N]

The simulator answers every listing with the tree (a scripted reply); it runs in a process of
its own, so its encoding is not counted. Install the package first (`pip install .`).
"""

from __future__ import annotations

import argparse
import asyncio
import json
import sys
import time
import uuid

from harness import control, cpu_seconds, run_client, simulator

KEYS = 10_000
BRANCH_DEPTH = 100
CREATED_AT = 1_700_000_000_000


def key(n: int, parent: str | None) -> dict:
    capped = n % 2 == 0
    return {
        "id": str(uuid.UUID(int=n + 1)), "name": f"key-{n}", "token_prefix": f"ze_{n:05d}",
        "spend_limit_microcredits": 25_000_000 if capped else None, "spent_microcredits": n * 10,
        "balance_remaining_microcredits": 25_000_000 - n * 10 if capped else None,
        "scopes": [{"resource": "vm", "actions": ["read", "list"]}],
        "created_at": CREATED_AT + n, "last_used_at": CREATED_AT + 2 * n if n % 3 == 0 else None,
        "child_tokens": [], "parent_id": parent,
    }


def tree() -> list[dict]:
    """A 100-level branch, then flat keys with children, KEYS keys in all."""
    n = 0
    roots = []
    parent = None
    for _ in range(BRANCH_DEPTH):
        k = key(n, parent["id"] if parent else None)
        n += 1
        (parent["child_tokens"] if parent else roots).append(k)
        parent = k
    while n < KEYS:
        top = key(n, None)
        n += 1
        roots.append(top)
        for _ in range(min(99, KEYS - n)):
            top["child_tokens"].append(key(n, top["id"]))
            n += 1
    return roots


def json_baseline(text: str) -> int:
    """json.loads of the tree, then a pre-order walk that makes one dict per key with the
    fields a listed key carries."""
    roots = json.loads(text)
    out = []
    stack = [(roots, 0)]
    while stack:
        items, i = stack.pop()
        if i == len(items):
            continue
        stack.append((items, i + 1))
        k = items[i]
        limit, remaining = k["spend_limit_microcredits"], k["balance_remaining_microcredits"]
        out.append({
            "id": k["id"], "name": k["name"], "key_prefix": k["token_prefix"],
            "scopes": [{"resource": s["resource"], "actions": list(s["actions"])} for s in k["scopes"]],
            "limit_microcredits": limit, "limit_usd": None if limit is None else limit / 1e6,
            "consumed_microcredits": k["spent_microcredits"], "consumed_usd": k["spent_microcredits"] / 1e6,
            "remaining_microcredits": remaining, "remaining_usd": None if remaining is None else remaining / 1e6,
            "state": "active", "created_at": k["created_at"], "expires_at": None,
            "last_used_at": k["last_used_at"], "parent_id": k["parent_id"],
        })
        if k["child_tokens"]:
            stack.append((k["child_tokens"], 0))
    return len(out)


async def client(args) -> dict:
    import ze_sdk

    keys = ze_sdk.Client(token="bench", base_url=args.url).keys()
    listed = await keys.list()  # warm: connection, first decode
    assert len(listed) == KEYS and listed[BRANCH_DEPTH - 1].parent_id == listed[BRANCH_DEPTH - 2].id
    del listed
    cpu, wall = cpu_seconds(), time.perf_counter()
    for _ in range(args.calls):
        assert len(await keys.list()) == KEYS
    ours = {"cpu_s": cpu_seconds() - cpu, "wall_s": time.perf_counter() - wall}

    text = json.dumps(tree())
    assert json_baseline(text) == KEYS
    cpu = cpu_seconds()
    for _ in range(args.calls):
        json_baseline(text)
    baseline = {"cpu_s": cpu_seconds() - cpu, "json_bytes": len(text)}
    return {"ours": ours, "baseline": baseline}


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=20)
    parser.add_argument("--client", action="store_true")
    parser.add_argument("--url")
    args = parser.parse_args()
    if args.client:
        print(json.dumps(asyncio.run(client(args))))
        return 0

    with simulator() as info:
        control(info, {"cmd": "script", "op": "billing.list_tokens", "attempt": None,
                       "script": {"steps": [{"reply": {"tokens": tree()}}]}})
        result = run_client(__file__, info, "--calls", str(args.calls))
    per_key = args.calls * KEYS
    ours = result["ours"]["cpu_s"] / per_key * 1e6
    baseline = result["baseline"]["cpu_s"] / per_key * 1e6
    print(f"keys().list(): {KEYS} keys ({BRANCH_DEPTH}-level branch), {args.calls} listings")
    print(f"  ze_sdk            {ours:7.2f} µs CPU/key  ({result['ours']['wall_s'] / args.calls * 1e3:.0f} ms wall/listing)")
    print(f"  json + walk       {baseline:7.2f} µs CPU/key  ({result['baseline']['json_bytes']} bytes of JSON)")
    print(f"  ratio             {ours / baseline:7.2f}  (goal: at most 1)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
