"""The simulator's scripted calls, its endpoint rules and its request log (time and slot
tables), spoken to with aioquic as the client."""

import asyncio
import struct
import time
import uuid
from contextlib import AsyncExitStack

import pytest
from conftest import SimulatorError
from sim_rpc import codec, open_call
from wt_client import PeerReset, read_lane_frames

from sim.server import wt_error_code

LOGS = "vm.logs_stream"  # a platform stream no handler serves: items on lane 0, reply on 1
LOGS_REQUEST = ("ze_rpc::ops::vm::logs_stream::Request", {"vm_id": uuid.UUID(int=3), "stream": "Workload"})
LOG_YIELD = "ze_rpc::ops::vm::logs_stream::Yield"
LOGS_SUCCESS = "ze_rpc::ops::vm::logs_stream::Success"


@pytest.fixture
async def call(sim):
    """Opens a call of `op` (by default the log stream) and returns its stream."""
    sim.reset()
    async with AsyncExitStack() as stack:
        async def start(op=LOGS, request=LOGS_REQUEST, agent=False, accepted=True):
            client, stream, response = await open_call(stack, sim, op, *request, agent=agent)
            assert response["accepted"] is accepted, response
            stream.client = client
            return stream if accepted else response

        yield start
    sim.reset()


async def next_frame(stream):
    size = int.from_bytes(await asyncio.wait_for(stream.reader.readexactly(4), 5), "little")
    body = await asyncio.wait_for(stream.reader.readexactly(size), 5)
    return body[0], body[1:]


async def frames_of(stream, timeout=5):
    return await asyncio.wait_for(read_lane_frames(stream), timeout)


def lanes(frames):
    return [lane for lane, _ in frames]


# -- steps --


@pytest.mark.parametrize("steps,expected", [
    ([{"yield": {"data": "6869"}}, {"yield": {"data": ""}}, {"reply": {}}],
     [(255, None), (0, {"data": b"hi"}), (0, {"data": b""}), (1, ("Ok", {}))]),
    ([{"error": {"Conflict": {"message": "busy"}}}],
     [(255, None), (1, ("Err", {"Conflict": {"message": "busy"}}))]),
    ([{"frame": 9, "hex": "aabb"}, {"reply": {}}], [(255, None), (9, b"\xaa\xbb"), (1, ("Ok", {}))]),
    ([{"raw": "02000000 07 ff"}], [(255, None), (7, b"\xff")]),
    ([{"yield": {"data": "00"}}, {"end": None}, {"reply": {}}], [(255, None), (0, {"data": b"\x00"})]),
    ([], [(255, None)]),
])
async def test_steps_shape_what_the_call_sends(sim, call, steps, expected):
    sim.script(LOGS, steps)
    frames = await frames_of(await call())
    assert lanes(frames) == [lane for lane, _ in expected]
    for (lane, payload), (_, want) in zip(frames[1:], expected[1:]):
        if lane == 0:
            assert codec.decode(LOG_YIELD, payload) == want
        elif lane == 1:
            assert codec.decode_result(LOGS_SUCCESS, payload) == want
        else:
            assert payload == want


@pytest.mark.parametrize("op,request_,agent,expected", [
    ("vm.fs.read_bytes", ("ze_rpc::ops::vm::fs::read_bytes::Request",
                          {"vm_id": uuid.UUID(int=1), "path": b"/f", "offset": 0}), False, [255, 0, 1]),
    ("port_forward", ("ze_rpc::session::port_forward::Request", {"vm_id": uuid.UUID(int=1), "port": 22}),
     True, [255, 1, 0]),
])
async def test_each_operation_sends_on_the_lanes_its_declaration_gives(sim, call, op, request_, agent, expected):
    sim.script(op, [{"bytes": "aa"}, {"error": {"Cancelled": {"message": "x"}}}])
    assert lanes(await frames_of(await call(op, request_, agent=agent))) == expected


async def test_a_gap_delays_its_step(sim, call):
    sim.script(LOGS, [{"yield": {"data": ""}}, {"yield": {"data": ""}, "gap": 0.3}, {"reply": {}}])
    stream = await call()
    assert (await next_frame(stream))[0] == 255
    assert (await next_frame(stream))[0] == 0
    first = time.monotonic()
    assert lanes(await frames_of(stream)) == [0, 1]
    assert time.monotonic() - first >= 0.25


async def test_hold_sends_heartbeats_then_goes_on(sim, call):
    sim.script(LOGS, [{"hold": 0.5, "heartbeat": 0.1}, {"hold": 0.3, "heartbeat": 0.1, "beat": {"data": "ff"}},
                      {"reply": {}}])
    frames = await frames_of(await call())
    # The Begin event, a trace event every 0.1 s of the first hold, an item every 0.1 s of
    # the second, the reply.
    beats = lanes(frames).index(0) - 1
    items = [codec.decode(LOG_YIELD, p)["data"] for lane, p in frames if lane == 0]
    assert 2 <= beats <= 4 and 1 <= len(items) <= 2, lanes(frames)
    assert set(items) == {b"\xff"} and lanes(frames)[-1] == 1


async def test_silence_without_end_holds_until_the_client_goes(sim, call):
    sim.script(LOGS, [{"silence": None}, {"reply": {}}])
    stream = await call()
    assert (await next_frame(stream))[0] == 255
    with pytest.raises(asyncio.TimeoutError):
        await asyncio.wait_for(stream.reader.read(1), 0.3)


async def test_reset_and_close_end_the_call(sim, call):
    sim.script(LOGS, [{"yield": {"data": ""}}, {"reset": 5}, {"reply": {}}], attempt=1)
    with pytest.raises(PeerReset) as info:
        await frames_of(await call())
    assert info.value.code == wt_error_code(5)

    sim.script(LOGS, [{"close": None}], attempt=2)
    stream = await call()
    await asyncio.wait_for(stream.client.session_ended.wait(), 5)


async def test_scripts_go_by_attempt_and_replace_the_handler(sim, call):
    sim.script("region.list", [{"error": {"RateLimited": {"retry_after_ms": 10}}}], attempt=2)
    kinds = []
    for _ in range(3):
        frames = await frames_of(await call("region.list", (None, None)))
        kinds.append(codec.decode_result("ze_rpc::ops::region::list::Success", frames[-1][1])[0])
    assert kinds == ["Ok", "Err", "Ok"]
    assert [e["scripted"] for e in sim.log("region.list")] == [False, True, False]


async def test_a_script_reply_goes_through_the_calls_fault(sim, call):
    sim.script(LOGS, [{"reply": {}}])
    sim.fault(LOGS, {"kind": "double_reply"})
    assert lanes(await frames_of(await call())) == [255, 1, 1]


# -- values the client must refuse --


async def test_an_unknown_index_of_a_strict_enum_is_sent_as_is(sim, call):
    sim.script(LOGS, [{"error": {"$unknown": 99}}])
    frames = await frames_of(await call())
    payload = frames[-1][1]
    # Err, then the error enum with variant index 99 and no slots.
    assert payload[17:25] == struct.pack("<II", 99, 0)


def chain_depth(payload: bytes) -> int:
    """How many tokens deep the first token of a list_tokens reply goes, read iteratively."""
    def slot(data, base, index):
        offset, length = struct.unpack_from("<II", data, base + 4 + 8 * index)
        count = struct.unpack_from("<I", data, base)[0]
        start = base + 4 + 8 * count + offset
        return start, start + length

    data = payload[1:]
    start, _ = slot(data, 8 - 4, 0)  # Result::Ok's slot 0 (after the variant index)
    start, _ = slot(data, start, 0)  # Success.tokens
    depth = 0
    while struct.unpack_from("<I", data, start)[0] == 1:  # a list of one token
        count = 1
        token = start + 4 * count + 8
        depth += 1
        start, _ = slot(data, token, 12)  # Token.child_tokens
    return depth


TOKEN = {"id": str(uuid.UUID(int=2)), "name": "t", "spent_microcredits": 0, "scopes": [],
         "created_at": 0}


def nested_tokens(depth):
    """The chain written out as plain nested values, built without recursion."""
    token = {**TOKEN, "child_tokens": []}
    for _ in range(depth - 1):
        token = {**TOKEN, "child_tokens": [token]}
    return token


@pytest.mark.parametrize("depth,form", [
    (300, "chain"),
    (1000, "chain"),
    (300, "nested"),  # the same value as the control channel's JSON carries it
])
async def test_a_chain_nests_past_any_decode_limit(sim, call, depth, form):
    chain = ({"$chain": {"depth": depth, "field": "child_tokens", "node": TOKEN}} if form == "chain"
             else nested_tokens(depth))
    sim.script("billing.list_tokens", [{"reply": {"tokens": [chain]}}])
    started = time.monotonic()
    frames = await frames_of(await call("billing.list_tokens",
                                        ("ze_rpc::ops::billing::list_tokens::Request",
                                         {"include_revoked": False})), timeout=20)
    assert lanes(frames) == [255, 0]
    assert chain_depth(frames[1][1]) == depth
    assert time.monotonic() - started < 10


@pytest.mark.parametrize("op,steps,message", [
    (LOGS, [{"dance": 1}], "a step names one of"),
    (LOGS, [{"reply": {}, "yield": {}}], "a step names one of"),
    (LOGS, [{"reset": 1, "code": 2}], "takes no code"),
    (LOGS, [{"reset": 300}], "a reset code is 0 to 255"),
    (LOGS, [{"yield": {"data": "zz"}}], "step 0 (yield)"),
    (LOGS, [{"reply": {}}, {"error": {"Nope": {}}}], "step 1 (error)"),
    ("me", [{"yield": {}}], "me streams no items"),
    ("vm.teleport", [], "neither in the schema nor served"),
    ("billing.list_tokens", [{"reply": {"tokens": [{"$chain": {"depth": 2, "field": "name", "node": TOKEN}}]}}],
     "does not hold a Token"),
])
def test_bad_scripts_are_refused_when_set(sim, op, steps, message):
    with pytest.raises(SimulatorError, match=message.replace("(", r"\(").replace(")", r"\)")):
        sim.script(op, steps)


# -- endpoints --


@pytest.mark.parametrize("op,request_,agent", [
    ("port_forward", ("ze_rpc::session::port_forward::Request", {"vm_id": uuid.UUID(int=1), "port": 22}), False),
    ("region.list", (None, None), True),
])
async def test_each_endpoint_refuses_the_others_operations(sim, call, op, request_, agent):
    response = await call(op, request_, agent=agent, accepted=False)
    assert response["rejection"]["denied"] == "Unauthenticated"
    assert response["detail"].startswith(f"Unauthorized: {op} is served by the ")
    sim.script(op, [])  # a script does not open the other endpoint
    assert (await call(op, request_, agent=agent, accepted=False))["accepted"] is False


# -- the request log --


async def test_the_log_keeps_each_requests_slot_table_and_time(sim, call):
    request = {"vm_id": uuid.UUID(int=1), "source_id": uuid.UUID(int=2), "workdir": b"/w",
               "installable": ".#a", "override_inputs": [{"name": "n", "path": b"/p"}, {"name": "m", "path": b""}],
               "extra_var": {"name": "K", "value": "V"}}
    sim.script("vm.switch", [])
    sim.script(LOGS, [])
    before = time.monotonic()
    await call("vm.switch", ("ze_rpc::ops::vm::switch::Request", request))
    await call(LOGS, LOGS_REQUEST)
    switch, logs = sim.log()
    assert switch["slots"] == {
        "count": 7, "present": [0, 1, 2, 3, 4, 6],
        "nested": {"4": [{"count": 2, "present": [0, 1]}, {"count": 2, "present": [0, 1]}],
                   "6": {"count": 2, "present": [0, 1]}}}
    # An enum field's table names its variant.
    assert logs["slots"]["nested"]["1"] == {"variant": 3, "count": 0, "present": []}  # Workload
    assert before <= switch["t"] <= logs["t"] <= time.monotonic()


async def test_a_request_that_does_not_decode_still_logs_what_can_be_read(sim, call):
    sim.script(LOGS, [])
    await call(LOGS, (None, bytes.fromhex("02 00000000")))  # no fields at all
    await call(LOGS, (None, bytes.fromhex("02 01000000")))  # a slot table cut short
    empty, cut = sim.log()
    assert empty["slots"] == {"count": 0, "present": []} and "missing field vm_id" in empty["request_error"]
    assert cut["slots"] is None and "too short" in cut["request_error"]
