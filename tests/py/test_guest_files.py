"""Guest files against the simulator: ranged and streamed reads, text reads, listings, and
writes that send only the chunks the guest lacks."""

import asyncio
import gc
import os
import random

import pytest

from _ze_sdk import DirEntry, InvalidArgument, NotFound, PermissionDenied, Unavailable

FRAME = "stream framing error: frame protocol error: "
# A stream the guest reset, as each waiter of the failed call has it: its copy of the I/O
# error carries the whole text of the original.
RESET = ("stream framing error: frame I/O failed: frame I/O failed: stream reset by peer with code 0"
         " [Frame]")


def web_id(sim):
    return next(m["id"] for m in sim.model()["machines"] if m["name"] == "web")


@pytest.fixture
def web(client, platform):
    return client.machines().connect(web_id(platform))


def guest(sim, **doc):
    answer = sim.control({"cmd": "guest", "machine": "web", **doc})
    assert answer["ok"], answer
    return answer


def put(sim, path, data, mode=None):
    guest(sim, put={"path": path, "hex": data.hex(), **({} if mode is None else {"mode": mode})})


def get(sim, path):
    f = guest(sim, get=path)["file"]
    return bytes.fromhex(f["hex"]), f["mode"]


def slots(entry):
    return entry["slots"]["count"], entry["slots"]["present"]


# ---- reads ----

async def test_reads_of_a_range_and_of_the_whole_file(web, platform):
    data = bytes(range(256)) * 1000  # several of the simulator's 64 KiB frames
    put(platform, "/srv/data.bin", data)
    assert await web.read_all_bytes("/srv/data.bin") == data
    assert await web.read_bytes("/srv/data.bin") == data
    assert await web.read_bytes("/srv/data.bin", None, None) == data
    assert await web.read_bytes("/srv/data.bin", 10, 5) == data[10:15]
    assert await web.read_bytes("/srv/data.bin", offset=len(data) - 3) == data[-3:]
    assert await web.read_bytes("/srv/data.bin", len(data)) == b""
    assert await web.read_bytes("/srv/data.bin", 2**64 - 1, 0) == b""
    whole, plain, explicit, ranged, tail_end, past, far = platform.log("vm.fs.read_bytes")
    for entry in (whole, plain, explicit):
        assert slots(entry) == (3, [0, 1, 2]) and entry["request"]["offset"] == 0
    assert slots(ranged) == (4, [0, 1, 2, 3]) and ranged["request"]["length"] == 5
    with pytest.raises(OverflowError):
        web.read_bytes("/srv/data.bin", -1)
    with pytest.raises(NotFound):
        await web.read_all_bytes("/srv/missing")


@pytest.mark.parametrize("data, text", [
    (b"\xff\xfe", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"\xc3\x28", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"ok \xe2\x82", "incomplete utf-8 byte sequence from index 3"),
])
async def test_read_file_is_strict_utf8(web, platform, data, text):
    put(platform, "/tmp/t", data)
    with pytest.raises(InvalidArgument) as caught:
        await web.read_file("/tmp/t")
    assert str(caught.value) == f"remote file /tmp/t is not valid UTF-8: {text} [RemoteFileUtf8]"


async def test_read_file_gives_text(web, platform):
    put(platform, "/tmp/t", "héllo\n".encode())
    assert await web.read_file("/tmp/t") == "héllo\n"


async def test_read_bytes_checks_what_arrives(web, platform):
    # Frames of any size, empty ones included, make one result.
    platform.script("vm.fs.read_bytes", [{"bytes": ""}, {"bytes": "616263"}, {"bytes": ""},
                                         {"reply": {"bytes_read": 3}}])
    assert await web.read_bytes("/x") == b"abc"

    platform.script("vm.fs.read_bytes", [{"bytes": "00" * 8}, {"reply": {"bytes_read": 10}}])
    with pytest.raises(Unavailable) as caught:
        await web.read_bytes("/x")
    assert str(caught.value) == FRAME + "vm_fs_read_bytes received 8 bytes, expected 10 [Frame]"

    # Asked for 4, sent more: refused as soon as they arrive, with the call still held.
    platform.script("vm.fs.read_bytes", [{"bytes": "00" * 3}, {"bytes": "00" * 3}, {"silence": None}])
    with pytest.raises(Unavailable) as caught:
        await asyncio.wait_for(web.read_bytes("/x", 0, 4), 5)
    assert str(caught.value) == FRAME + "vm_fs_read_bytes received more than the 4 bytes asked for [Frame]"

    # As below: the gap keeps the reset from overtaking the open's answer.
    platform.script("vm.fs.read_bytes", [{"bytes": "00" * 100}, {"reset": 0, "gap": 0.2}])
    with pytest.raises(Unavailable) as caught:
        await web.read_bytes("/x")
    assert str(caught.value) == RESET


async def test_read_file_stream_hands_out_the_file_and_raises_on_failure(web, platform):
    data = os.urandom(2 * 1048576 + 17)
    put(platform, "/srv/big", data)
    stream = await web.read_file_stream("/srv/big")
    chunks = [c async for c in stream]
    assert b"".join(chunks) == data and [len(c) for c in chunks] == [1048576, 1048576, 17]
    ranged = await web.read_file_stream("/srv/big", 5, length=10)
    assert [c async for c in ranged] == [data[5:15]]
    plain, with_length = platform.log("vm.fs.read_stream")
    assert slots(plain) == (5, [0, 1, 2, 4]) and plain["request"]["chunk_size"] == 1048576
    assert slots(with_length) == (5, [0, 1, 2, 3, 4]) and with_length["request"]["chunk_size"] == 1048576

    # A missing path still gives a stream; its first step raises.
    missing = await web.read_file_stream("/srv/none")
    with pytest.raises(NotFound):
        await missing.__anext__()
    with pytest.raises(StopAsyncIteration):
        await missing.__anext__()

    platform.script("vm.fs.read_stream", [{"bytes": ""}, {"bytes": "616263"}, {"bytes": ""},
                                          {"reply": {"bytes_read": 5}}])
    short = await web.read_file_stream("/x")
    assert await short.__anext__() == b"abc"
    with pytest.raises(Unavailable) as caught:
        await short.__anext__()
    assert str(caught.value) == FRAME + "vm_fs_read_stream received 3 bytes, expected 5 [Frame]"

    # The gap lets the open's answer and the byte reach the client before the reset, which
    # would otherwise overtake them and fail the open instead.
    platform.script("vm.fs.read_stream", [{"bytes": "61"}, {"reset": 0, "gap": 0.2}])
    broken = await web.read_file_stream("/x")
    assert await broken.__anext__() == b"a"
    with pytest.raises(Unavailable) as caught:
        await broken.__anext__()
    assert str(caught.value) == RESET


async def test_a_cancelled_step_loses_no_chunk(web, platform):
    platform.script("vm.fs.read_stream", [{"bytes": "6869", "gap": 0.3}, {"reply": {"bytes_read": 2}}])
    stream = await web.read_file_stream("/x")
    with pytest.raises(asyncio.TimeoutError):
        await asyncio.wait_for(stream.__anext__(), 0.05)
    assert await stream.__anext__() == b"hi"
    with pytest.raises(StopAsyncIteration):
        await stream.__anext__()


async def _cancelled(web, start):
    call = asyncio.ensure_future(start(web))
    yield
    call.cancel()
    with pytest.raises(asyncio.CancelledError):
        await call


async def _dropped(web, start):
    stream = await start(web)
    yield
    del stream
    gc.collect()


# A caller that gives a file call up while the guest holds its answer: how it starts, and
# how it is given up.
GIVEN_UP = {
    "read_bytes cancelled": ("vm.fs.read_bytes", lambda web: web.read_bytes("/srv/f"), _cancelled),
    "write cancelled": ("vm.fs.write_bytes", lambda web: web.write_all_bytes("/srv/f", b"new"), _cancelled),
    "read stream dropped": ("vm.fs.read_stream", lambda web: web.read_file_stream("/srv/f"), _dropped),
}


@pytest.mark.parametrize("op, start, give_up", GIVEN_UP.values(), ids=GIVEN_UP.keys())
async def test_a_call_given_up_lets_its_stream_go_at_once(web, platform, op, start, give_up):
    put(platform, "/srv/f", b"old")
    platform.fault(op, {"kind": "hold"})
    steps = give_up(web, start)
    await steps.__anext__()
    for _ in range(500):
        if platform.log(op):
            break
        await asyncio.sleep(0.01)
    await asyncio.sleep(0.05)  # the guest is holding its answer now
    with pytest.raises(StopAsyncIteration):
        await steps.__anext__()
    # The guest, which would hold its answer for ever, sees the client stop within a
    # fraction of a second, not at a reply.
    given_up_at = asyncio.get_running_loop().time()
    while not platform.log(op)[0]["notes"].get("client_stopped"):
        assert asyncio.get_running_loop().time() - given_up_at < 0.5, "the client kept the stream"
        await asyncio.sleep(0.01)
    # The client goes on serving.
    platform.fault(op, None)
    assert await web.read_bytes("/srv/f") in (b"old", b"new")


# ---- listings ----

async def test_list_dir_joins_paths_and_converts_entries(web, platform):
    for listed in ("/fixture", "/fixture/"):
        entries = await web.list_dir(listed)
        assert all(isinstance(e, DirEntry) for e in entries)
        assert [tuple(getattr(e, k) for k in e.keys()) for e in entries] == [
            ("/etc/x", "/etc/x", False, 3, 0o100644, 1_700_000_000_123),
            (".", "/fixture/.", True, 4096, 0o40755, 0),
            ("..", "/fixture/..", True, 4096, 0o40755, 0),
            ("link", "/fixture/link", False, 7, 0o120777, 0),
            ("old", "/fixture/old", False, 1, 0o100600, -1),
            ("huge", "/fixture/huge", False, 2**63 - 1, 0o100644, 0),
        ]
    put(platform, "/srv/one", b"\0" * 1048576)
    (entry,) = [e for e in await web.list_dir("/srv") if e.name == "one"]
    assert (entry.path, entry.is_dir, entry.size) == ("/srv/one", False, 1048576)
    assert abs(entry.modified_at / 1000 - __import__("time").time()) < 60
    with pytest.raises(NotFound):
        await web.list_dir("/nowhere")
    (first, *_) = platform.log("vm.fs.list")
    assert slots(first) == (2, [0, 1])


# ---- writes ----

def write_notes(sim):
    return [e["notes"] for e in sim.log("vm.fs.write_bytes")]


async def test_a_write_round_trips_and_sends_only_missing_chunks(web, platform):
    data = random.Random(7).randbytes(1048576)
    assert await web.write_all_bytes("/srv/blob", data) == len(data)
    assert get(platform, "/srv/blob") == (data, 0o100644)
    (first,) = platform.log("vm.fs.write_bytes")
    assert slots(first) == (5, [0, 1, 3, 4]) and first["request"]["size"] == len(data)
    chunks = first["request"]["chunks"]
    assert sum(c["length"] for c in chunks) == len(data) and len(chunks) >= 4
    assert first["notes"]["pieces"] == len(chunks) and first["notes"]["client_finished"]

    # The same bytes again: nothing travels. One region changed: only its chunks do.
    assert await web.write_all_bytes("/srv/copy", data) == len(data)
    edited = bytearray(data)
    edited[500_000:500_010] = b"0123456789"
    assert await web.write_all_bytes("/srv/blob", bytes(edited)) == len(data)
    assert get(platform, "/srv/blob")[0] == bytes(edited)
    _, again, edit = write_notes(platform)
    assert again["pieces"] == 0 and again["client_finished"]
    assert 1 <= edit["pieces"] <= 2, edit


async def test_write_arguments(web, platform):
    assert await web.write_file("/tmp/empty", "") == 0
    assert await web.write_all_bytes("/tmp/ba", bytearray(b"\x00\x01")) == 2
    assert await web.write_all_bytes("/tmp/hi", [104, 105]) == 2
    assert await web.write_all_bytes("/tmp/x", b"#!/bin/sh\n", 0o755) == 10
    assert await web.write_file("/tmp/t", "é") == 2
    assert get(platform, "/tmp/hi")[0] == b"hi" and get(platform, "/tmp/x")[1] == 0o100755
    assert get(platform, "/tmp/t")[0] == "é".encode()
    empty, _, _, executable, text = platform.log("vm.fs.write_bytes")
    assert empty["request"]["size"] == 0 and empty["request"]["chunks"] == []
    assert slots(empty) == (5, [0, 1, 3, 4]) and empty["notes"]["pieces"] == 0
    assert executable["request"]["mode"] == 493 and slots(executable) == (5, [0, 1, 2, 3, 4])
    assert slots(text) == (5, [0, 1, 3, 4])
    with pytest.raises(TypeError):
        web.write_all_bytes("/tmp/s", "text")
    with pytest.raises(OverflowError):
        web.write_all_bytes("/tmp/s", b"", -1)
    with pytest.raises(NotFound):
        await web.write_file("/no/such/dir/f", "x")


def three_chunks():
    data = random.Random(3).randbytes(600_000)
    return data


@pytest.mark.parametrize("preflight, order", [([2, 0], [2, 0]), ([1], [1]), ([], [])])
async def test_chunks_go_out_in_the_order_asked(web, platform, preflight, order):
    data = three_chunks()
    await web.write_all_bytes("/srv/f", data)  # the store now holds every chunk
    guest(platform, preflight=preflight)
    assert await web.write_all_bytes("/srv/f", data) == len(data)
    first, second = platform.log("vm.fs.write_bytes")
    lengths = [c["length"] for c in first["request"]["chunks"]]
    assert len(lengths) >= 3
    assert second["notes"]["piece_sizes"] == [lengths[i] for i in order]


# Any order, but each chunk at most once and below the count: the whole list is checked
# before a chunk goes out, so a bad one sends nothing, and no chunk ever goes twice.
@pytest.mark.parametrize("preflight, error", [
    ([99], "vm_fs_write_bytes missing chunk index 99 is out of bounds"),
    ([0, 99], "vm_fs_write_bytes missing chunk index 99 is out of bounds"),
    ([1, 1], "vm_fs_write_bytes preflight names chunk index 1 twice"),
    ([2, 0, 2], "vm_fs_write_bytes preflight names chunk index 2 twice"),
])
async def test_a_bad_preflight_resets_the_write_before_any_chunk(web, platform, preflight, error):
    data = three_chunks()
    put(platform, "/srv/f", b"before")
    guest(platform, preflight=preflight)
    with pytest.raises(Unavailable) as caught:
        await web.write_all_bytes("/srv/f", data)
    assert str(caught.value) == FRAME + error + " [Frame]"
    for _ in range(100):
        (notes,) = write_notes(platform)
        if "client_reset" in notes:
            break
        await asyncio.sleep(0.02)
    assert notes["pieces"] == 0 and "client_finished" not in notes
    assert get(platform, "/srv/f")[0] == b"before"


async def test_preflight_errors_and_missing_preflights(web, platform):
    guest(platform, preflight={"Forbidden": {"message": "read-only"}})
    with pytest.raises(PermissionDenied) as caught:
        await web.write_file("/srv/f", "x")
    assert "read-only" in str(caught.value)
    # A stream that ends before the preflight: the transport's end-of-stream error.
    platform.script("vm.fs.write_bytes", [{"end": None}])
    with pytest.raises(Unavailable) as caught:
        await web.write_file("/srv/f", "x")
    assert str(caught.value) == "stream framing error: unexpected end of stream [Frame]"
