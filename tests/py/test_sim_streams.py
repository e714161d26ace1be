"""The simulator's streams in both directions, spoken to with aioquic as the client: the TCP
forward echo, the test-only yield and ingress streams, the connect token, and call notes."""

import asyncio
import hashlib
import uuid
from contextlib import AsyncExitStack

import pytest
from sim_rpc import capability_header, codec, open_call
from wt_client import PeerReset, read_lane_frames

READ_REQUEST = "ze_rpc::ops::vm::fs::read_stream::Request"
# The test streams read their parameters from a file-read request: `offset` items of `length`
# bytes for the yield stream; nothing for the echo.
ECHO_REQUEST = {"vm_id": uuid.UUID(int=0), "path": b"", "offset": 0, "chunk_size": 0}
READ_SUCCESS = "ze_rpc::ops::vm::fs::read_stream::Success"
LOG_YIELD = "ze_rpc::ops::vm::logs_stream::Yield"


def ok(payload, success_type):
    status, value = codec.decode_result(success_type, payload)
    assert status == "Ok", value
    return value


@pytest.fixture
async def call(sim):
    """Opens a call and writes `frames` after its open message (then, with `end`, its FIN)."""
    sim.reset()
    async with AsyncExitStack() as stack:
        async def start(op, request_type, request, frames=(), end=True, agent=False, headers=()):
            _, stream, response = await open_call(stack, sim, op, request_type, request,
                                                  tuple(frames), end, agent, headers)
            assert response["accepted"], response
            return stream

        yield start


def notes(sim, op):
    return sim.control({"cmd": "notes", "op": op})["notes"]


async def read_lane_frames_so_far(stream):
    """The lane frames that have come, on a stream that has not ended."""
    frames = []
    while True:
        try:
            head = await asyncio.wait_for(stream.reader.readexactly(4), 0.2)
            body = await stream.reader.readexactly(int.from_bytes(head, "little"))
        except (asyncio.TimeoutError, asyncio.IncompleteReadError):
            return frames
        frames.append((body[0], body[1:]))


async def forward_capability(sim, plan):
    return await capability_header(sim, plan["vm_id"], {"PortForward": {"port": plan["port"]}})


async def test_port_forward_echoes_and_mirrors_the_end(sim, call):
    plan = {"vm_id": uuid.UUID(int=1), "port": 22}
    headers = await forward_capability(sim, plan)
    stream = await call("port_forward", "ze_rpc::session::port_forward::Request", plan,
                        frames=[(0, b"hello "), (0, b"world")], agent=True, headers=headers)
    frames = await asyncio.wait_for(read_lane_frames(stream), 5)
    reply, *rest = [f for f in frames if f[0] != 255]
    assert reply[0] == 0 and ok(reply[1], None) is None
    assert rest == [(1, b"hello "), (1, b"world")]
    assert notes(sim, "port_forward") == [{"authorization": headers[0][1], "client_version": None,
                                            "received": 11, "digest": hashlib.sha256(b"hello world").hexdigest(),
                                            "client_finished": True}]
    # The log has how the client ended the stream and the session, as it did.
    (entry,) = sim.log("port_forward")
    assert {"fin_at", "end_sent_at"} <= entry["stream"].keys() and "reset_at" not in entry["stream"]
    assert "stop_at" not in entry["stream"] and "ended_at" not in entry["session"]


# The services that do not echo: what comes back, how the stream ends, what was noted.
@pytest.mark.parametrize("port, back, ends, noted", [
    (19, bytes(i % 251 for i in range(40_000)), None, {"received": 11, "client_finished": True}),
    (17, b"ready\n", "open", {"received": 11, "client_finished": True}),
    (18, b"", None, {"received": 11, "client_finished": True}),
    (14, bytes(i % 251 for i in range(1000)), PeerReset, {"server_reset": True}),
    (15, bytes(i % 251 for i in range(1000)), "session", {"server_closed": True}),
], ids=["burst then reads on", "answers once, keeps open", "reads slowly, ends after the end",
        "cut by a reset", "cut by the session's close"])
async def test_port_forward_services_that_do_not_echo(sim, call, port, back, ends, noted):
    plan = {"vm_id": uuid.UUID(int=1), "port": port}
    stream = await call("port_forward", "ze_rpc::session::port_forward::Request", plan,
                        frames=[(0, b"hello "), (0, b"world")], agent=True,
                        headers=await forward_capability(sim, plan))
    frames = []
    if ends is PeerReset:
        with pytest.raises(PeerReset):
            await asyncio.wait_for(read_lane_frames(stream), 5)
    elif ends in ("open", "session"):
        # The stream stays open (or the session ends, which aioquic's client does not
        # report on the stream): read what has come.
        await asyncio.sleep(0.3)
        frames = await read_lane_frames_so_far(stream)
    else:
        frames = await asyncio.wait_for(read_lane_frames(stream), 5)
    if frames:
        assert b"".join(p for lane, p in frames if lane == 1) == back
    await asyncio.sleep(0.1)
    (entry,) = sim.log("port_forward")
    assert {k: entry["notes"][k] for k in noted} == noted
    assert ("ended_at" in entry["session"]) == (ends == "session")
    # A session's close ends it, not each of its streams.
    assert ("end_sent_at" in entry["stream"]) == (ends in (None, PeerReset))


async def test_port_forward_reset_command_breaks_the_stream(sim, call):
    plan = {"vm_id": uuid.UUID(int=1), "port": 22}
    stream = await call("port_forward", "ze_rpc::session::port_forward::Request", plan,
                        frames=[(0, b"!reset")], end=False, agent=True,
                        headers=await forward_capability(sim, plan))
    with pytest.raises(PeerReset):
        await asyncio.wait_for(read_lane_frames(stream), 5)


async def test_yield_stream_sends_items_then_the_reply(sim, call):
    stream = await call("test.yield_stream", READ_REQUEST,
                        {**ECHO_REQUEST, "offset": 3, "length": 4})
    frames = [f for f in await asyncio.wait_for(read_lane_frames(stream), 5) if f[0] != 255]
    assert [(lane, codec.decode(LOG_YIELD, p)["data"]) for lane, p in frames[:3]] == [
        (0, b"\x00" * 4), (0, b"\x01" * 4), (0, b"\x02" * 4)]
    assert frames[3][0] == 1 and ok(frames[3][1], READ_SUCCESS) == {"bytes_read": 12}
    assert notes(sim, "test.yield_stream") == [{"written": 3}]


async def test_ingress_echo_answers_each_frame_and_counts_at_the_end(sim, call):
    stream = await call("test.ingress_echo", READ_REQUEST, ECHO_REQUEST,
                        frames=[(0, b"ab"), (1, b"")])
    frames = [f for f in await asyncio.wait_for(read_lane_frames(stream), 5) if f[0] != 255]
    assert [codec.decode(LOG_YIELD, p)["data"] for _, p in frames[:2]] == [b"\x00ab", b"\x01"]
    assert frames[2][0] == 1 and ok(frames[2][1], READ_SUCCESS) == {"bytes_read": 2}
    assert notes(sim, "test.ingress_echo") == [{"frames": 2, "finished": True}]


async def test_ingress_echo_notes_a_reset_and_answers_with_one(sim, call):
    stream = await call("test.ingress_echo", READ_REQUEST, ECHO_REQUEST,
                        frames=[(0, b"ab")], end=False)
    stream.reset(3)
    with pytest.raises(PeerReset):
        await asyncio.wait_for(read_lane_frames(stream), 5)
    (noted,) = notes(sim, "test.ingress_echo")
    assert "reset" in noted and "finished" not in noted


async def test_connect_token_names_the_agent(sim, call):
    request = {"vm_id": uuid.UUID(int=5), "audience": {"PortForward": {"port": 22}}, "kind": "Standard"}
    stream = await call("vm.connect_token", "ze_rpc::ops::vm::connect_token::Request", request)
    frames = [f for f in await asyncio.wait_for(read_lane_frames(stream), 5) if f[0] != 255]
    token = ok(frames[0][1], "ze_rpc::ops::vm::connect_token::Success")
    assert token["endpoint"] == f"https://{sim.host}:{sim.agent_port}/rpc"
    assert token["cert_fingerprint_sha256"].hex() == sim.agent_fingerprint
    assert token["bid"] == 7 and token["jwt"] == f"sim-capability-{uuid.UUID(int=5)}-PortForward-22"


async def test_a_stalled_stream_takes_its_first_window_and_no_more(sim, call):
    # 48 frames of 64 KiB behind the open: a stalled stream lets 15 of them in (its 1 MiB
    # window, less the open message), and the client's reset still reaches it, noted by the
    # stall as well as by the handler.
    frames = [(0, b"x" * (65536 - 5))] * 48

    async def echoed(at_least):
        deadline = asyncio.get_running_loop().time() + 5
        while (notes(sim, "test.ingress_echo")[-1].get("frames", 0) < at_least
               and asyncio.get_running_loop().time() < deadline):
            await asyncio.sleep(0.01)
        return notes(sim, "test.ingress_echo")[-1]

    sim.stall("test.ingress_echo")
    stream = await call("test.ingress_echo", READ_REQUEST, ECHO_REQUEST, frames=frames, end=False)
    assert (await echoed(15))["frames"] == 15
    await asyncio.sleep(0.2)
    assert notes(sim, "test.ingress_echo")[-1] == {"frames": 15, "stalled": True}
    stream.reset(3)
    deadline = asyncio.get_running_loop().time() + 5
    while not {"reset", "client_reset"} <= notes(sim, "test.ingress_echo")[-1].keys():
        assert asyncio.get_running_loop().time() < deadline, "the reset never arrived"
        await asyncio.sleep(0.01)

    # Without the fault the same frames all go through.
    sim.fault("test.ingress_echo", None)
    await call("test.ingress_echo", READ_REQUEST, ECHO_REQUEST, frames=frames, end=False)
    assert (await echoed(48))["frames"] == 48
