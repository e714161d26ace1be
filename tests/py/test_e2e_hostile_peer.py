"""A broken or hostile platform cannot exhaust the client: replies whose slots overlap, frame
lengths with nothing behind them, close reasons that are not text, preflights that ask twice.
Progress nobody reads is kept, and its stream still ends with the operation's outcome. The
memory checks run the client in a child process whose address space is capped a little above
what it uses once warmed up, so a regression fails there instead of taking the machine's
memory."""

import asyncio
import gc
import json
import os
import struct
import subprocess
import sys
import textwrap

import pytest
from conftest import wire_vm

import _ze_sdk

# The child's address space: what it maps after one call, plus this. The hostile replies
# below would need gigabytes.
HEADROOM_MIB = 384

CHILD_PROLOGUE = """
import asyncio, json, resource, socket, sys
import _ze_sdk

BASE_URL, CONTROL_PORT = sys.argv[1], int(sys.argv[2])

def control(request):
    with socket.create_connection(("127.0.0.1", CONTROL_PORT), timeout=10) as conn:
        conn.sendall(json.dumps(request).encode() + b"\\n")
        return json.loads(conn.makefile("rb").readline())

def vm_size():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

def peak_rss():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024

async def calls_arrived(op, count):
    for _ in range(500):
        if len([e for e in control({"cmd": "log"})["log"] if e["op"] == op]) >= count:
            return
        await asyncio.sleep(0.02)
    raise AssertionError(f"{count} calls of {op} did not arrive")

async def run():
    client = _ze_sdk.Client(token="sim-token", base_url=BASE_URL)
    await client.regions().list()  # warmed up: runtime, transport, session
    resource.setrlimit(resource.RLIMIT_AS, (vm_size() + HEADROOM, resource.RLIM_INFINITY))
    return await main(client)

"""


def run_capped(sim, body: str) -> dict:
    """Runs `async def main(client)` from `body` in a child process with a capped address
    space; returns what main returned (JSON), or fails with the child's output."""
    script = (CHILD_PROLOGUE.replace("HEADROOM", str(HEADROOM_MIB << 20)) + textwrap.dedent(body)
              + "\nprint(json.dumps(asyncio.run(run())))\n")
    # Few malloc arenas, so that a thread's first allocation does not reserve another 64 MiB
    # of the capped space.
    env = {**os.environ, "MALLOC_ARENA_MAX": "2", "ZE_TLS_CA_FILE": sim.ca_file}
    done = subprocess.run([sys.executable, "-c", script, sim.base_url, str(sim.control_port)],
                          capture_output=True, text=True, timeout=120, env=env)
    assert done.returncode == 0, f"child failed ({done.returncode}):\n{done.stdout}\n{done.stderr}"
    return json.loads(done.stdout.strip().splitlines()[-1])


# ---- replies whose slots overlap ----

NODE_SLOTS = 14  # ze_rpc::TraceSpanNode
NODE_TEXTS = (0, 1, 2, 3, 4, 7, 8, 9, 10)  # its nine text fields
EMPTY_LIST = struct.pack("<II", 0, 0)


def message(slots: list[tuple[int, int] | None], payload: bytes) -> bytes:
    table = b"".join(struct.pack("<II", *(slot or (0xFFFFFFFF, 0))) for slot in slots)
    return struct.pack("<I", len(slots)) + table + payload


def span_chain(depth: int, blob: bytes) -> bytes:
    """`depth` trace span nodes, each the only child of the one before, whose nine texts all
    name `blob`, which lies in the innermost node."""
    scalars = struct.pack("<qQ", 0, 0) + EMPTY_LIST + EMPTY_LIST  # times, both attribute lists
    table = 4 + 8 * NODE_SLOTS
    node, blob_at = None, 0
    for _ in range(depth):
        if node is None:
            children, tail = EMPTY_LIST, blob
            blob_at = len(scalars) + len(children)
        else:
            children, tail = struct.pack("<III", 1, 0, len(node)) + node, b""
            # The blob as the child's payload sees it, past the list header and its table.
            blob_at = len(scalars) + 12 + table + blob_at
        slots = [None] * NODE_SLOTS
        for i in NODE_TEXTS:
            slots[i] = (blob_at, len(blob))
        slots[5], slots[6], slots[11], slots[12] = (0, 8), (8, 8), (16, 8), (24, 8)
        slots[13] = (len(scalars), len(children))
        node = message(slots, scalars + children + tail)
    return node


def trace_reply(depth: int, blob: bytes) -> bytes:
    """An "observability.trace_span_tree" reply holding one span chain as its only root."""
    chain = span_chain(depth, blob)
    roots = struct.pack("<III", 1, 0, len(chain)) + chain
    success = message([(0, 1), (1, len(roots))], b"t" + roots)
    return bytes([2]) + struct.pack("<I", 0) + message([(0, len(success))], success)


async def test_overlapping_texts_cannot_make_a_reply_own_gigabytes(platform, client):
    # 250 nodes whose nine texts name one 1 MiB blob: 2.2 GiB of text from a 1.04 MiB reply.
    platform.script("observability.trace_span_tree",
                    [{"frame": 0, "hex": trace_reply(250, b"x" * (1 << 20)).hex()}])
    outcome = run_capped(platform, """
        async def main(client):
            try:
                await client.observability().trace("t")
            except _ze_sdk.ZeError as e:
                return {"class": type(e).__name__, "message": str(e), "peak": peak_rss()}
            return {"class": None}
    """)
    assert outcome["class"] == "Unavailable", outcome
    message = outcome["message"]
    assert "decode owned allocation budget exceeded" in message
    # The path names the node and the field where the budget ran out.
    assert ".Ok.roots[0].children[0]." in message and message.endswith("[Frame]"), message
    assert outcome["peak"] < 256 << 20


async def test_the_same_chain_with_a_small_blob_decodes(platform, client):
    platform.script("observability.trace_span_tree", [{"frame": 0, "hex": trace_reply(3, b"abc").hex()}])
    detail = await client.observability().trace("t")
    assert [(s.span_id, s.name, s.depth) for s in detail.spans] == [("abc", "abc", d) for d in range(3)]


# ---- frame lengths with nothing behind them ----

async def test_claimed_frame_lengths_allocate_nothing_until_their_bytes_come(platform):
    # Sixteen replies and sixteen open replies each claim the most their frame may hold
    # (64 MiB and 16 MiB), then send nothing more: 1.25 GiB if a length alone allocated.
    platform.script("vm.list", [{"raw": struct.pack("<I", 64 << 20).hex()}, {"silence": None}])
    platform.fault("me", {"kind": "raw", "hex": struct.pack("<I", 16 << 20).hex(), "stage": "open"})
    platform.script("me", [{"silence": None}])
    outcome = run_capped(platform, """
        async def main(client):
            before = peak_rss()
            calls = [asyncio.ensure_future(client.machines().list()) for _ in range(16)]
            calls += [asyncio.ensure_future(client.me()) for _ in range(16)]
            await calls_arrived("vm.list", 16)
            await calls_arrived("me", 16)
            await asyncio.sleep(0.5)  # the lengths have long arrived
            done = [repr(c.exception()) for c in calls if c.done()]
            grown = peak_rss() - before
            for c in calls:
                c.cancel()
            await asyncio.gather(*calls, return_exceptions=True)
            return {"done": done, "grown": grown}
    """)
    assert outcome["done"] == [], outcome
    assert outcome["grown"] < 64 << 20, outcome


# ---- texts a peer controls ----

HOSTILE_REASON = b"bye \x1b[31m\xff\xfe\nnext line"


@pytest.mark.parametrize("close, shown", [
    ({"code": 7}, "WebTransport session closed by peer with code 7: "),
    ({"code": 7, "connection": True}, "connection closed by peer with application code 0x7: "),
])
async def test_a_peers_close_reason_is_quoted_not_decoded(platform, close, shown):
    platform.script("region.list", [{"close": None, "reason": HOSTILE_REASON.hex(), **close}])
    client = _ze_sdk.Client(token="sim-token", base_url=platform.base_url)
    with pytest.raises(_ze_sdk.ZeError) as caught:
        await client.regions().list()
    message = str(caught.value)
    assert shown + r'"bye \u{1b}[31m\xFF\xFE\nnext line"' in message, message
    assert not any(ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0 for c in message), message
    # The traceback's text is as clean as the message.
    assert "\x1b" not in repr(caught.value)


# ---- progress nobody reads ----

MIB = 1 << 20
PINNED = "github:owner/repo/" + "a" * 40
SYSTEM = "/nix/store/" + "a" * 32 + "-nixos-system-web"



@pytest.mark.parametrize("case", ["start", "create", "switch"])
async def test_progress_nobody_reads_still_ends_with_the_real_outcome(platform, client, case, tmp_path):
    # 20 MiB of progress arrives while the stream is not read: every frame is kept, and the
    # terminal frame reports what the operation did, not that its reader was slow.
    web = next(m["id"] for m in platform.model()["machines"] if m["name"] == "web")
    behind = 20
    output = {"yield": {"Output": {"stdout": "78" * MIB, "stderr": ""}}}
    if case == "start":
        op = "vm.start"
        platform.script(op, [{"yield": {"PullingImage": {"image": "x" * MIB}}}] * behind
                        + [{"reply": {"vm": wire_vm(web, "web")}}])
        stream = await client.machines().connect(web).start_streaming()
    elif case == "create":
        op = "template.create"
        platform.script(op, [output] * behind + [{"reply": {"vm": wire_vm(web, "web"), "pinned_ref": PINNED,
                                                            "rev": "a" * 40, "attached": False}}])
        stream = await client.machines().create_stream(_ze_sdk.CreateMachineOptions(template=PINNED,
                                                                                     ready_wait_ms=0))
    else:
        op = "vm.switch"
        (tmp_path / "flake.nix").write_text("{ outputs = _: { }; }\n")
        platform.script(op, [output] * behind + [{"reply": {"system": SYSTEM}}])
        stream = await client.machines().connect(web).switch_stream(str(tmp_path), configuration="web")
    frames = [await stream.__anext__()]  # a create or a switch starts with its first read
    for _ in range(1000):
        notes = platform.control({"cmd": "notes", "op": op})["notes"]
        if notes and notes[0].get("steps_done"):
            break
        await asyncio.sleep(0.02)
    else:
        pytest.fail("the progress was not sent")
    frames += [frame async for frame in stream]
    *progress, last = frames
    big = [f for f in progress if f.kind in ("PullingImage", "output")]
    assert len(big) == behind
    assert last.finished and last.error is None
    if case == "switch":
        assert last.system == SYSTEM
    else:
        assert last.machine.id == last.machine_id == web


async def test_answered_calls_whose_peer_keeps_their_streams_go_with_their_client(platform):
    """A platform that answers and then keeps each call's stream open holds only what the
    client still holds: 120 such calls (short of the session's stream limit), then the
    client is dropped, and every stream is let go at once and the session closed, with no
    wait of their own. (That wait is bounded too, by 10 s a frame; the C++ tests show it with
    the bound shortened.)"""
    platform.fault("region.list", {"kind": "hold", "stage": "end"})
    client = _ze_sdk.Client(token="sim-token", base_url=platform.base_url)
    for _ in range(120):
        await client.regions().list()
    calls = platform.log("region.list")
    assert len(calls) == 120
    assert not any(call["notes"].get("client_stopped") for call in calls)

    del client
    gc.collect()
    for _ in range(250):
        calls = platform.log("region.list")
        if all(call["notes"].get("client_stopped") and call.get("session") for call in calls):
            break
        await asyncio.sleep(0.02)
    assert [call["seq"] for call in calls if not call["notes"].get("client_stopped")] == []
    assert [call["seq"] for call in calls if not call.get("session")] == []
