"""The simulator itself, spoken to with aioquic as the client."""

import asyncio
import hashlib
import struct
import time
import uuid
from contextlib import AsyncExitStack
from pathlib import Path

import pytest
from aioquic.h3.events import WebTransportStreamDataReceived
from aioquic.quic.events import StreamDataReceived
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from conftest import SimulatorError, start_simulator, stop_simulator
from sim_rpc import capability_header
from wt_client import PeerReset, read_framed, read_lane_frames, wt_connect

from sim.codec import Codec
from sim.rpc import OPEN_MESSAGE, OPEN_RESPONSE, TRACE_EVENT
from sim.schema import builtin_schema
from sim.server import wt_error_code

codec = Codec(builtin_schema())
EMPTY_REQUEST = bytes.fromhex("0200000000")
UDP = "udp_port_forward"


def open_message(op, body=EMPTY_REQUEST, headers=()):
    message = codec.encode(OPEN_MESSAGE, {
        "kind": "Rpc", "method": op, "body": body,
        "headers": [{"name": k, "value": v} for k, v in headers]})
    return struct.pack("<I", len(message)) + message


class Rpc:
    def __init__(self, client, session_id):
        self.client = client
        self.session_id = session_id

    def start(self, op, body=EMPTY_REQUEST, headers=()):
        stream = self.client.open_stream(self.session_id)
        stream.write(open_message(op, body, headers), end=True)
        return stream

    async def call(self, op, body=EMPTY_REQUEST, headers=()):
        """(decoded open response, lane frames until the end of the stream)."""
        stream = self.start(op, body, headers)
        response = codec.decode(OPEN_RESPONSE, await asyncio.wait_for(read_framed(stream), 5))
        frames = await asyncio.wait_for(read_lane_frames(stream), 5)
        return response, frames


@pytest.fixture
async def connect(sim):
    async def open_(path, agent=False):
        port, ca = (sim.agent_port, sim.agent_ca_file) if agent else (sim.port, sim.ca_file)
        client = await stack.enter_async_context(wt_connect(sim.host, port, ca))
        return client, await client.open_session(f"{sim.host}:{port}", path)

    sim.reset()
    async with AsyncExitStack() as stack:
        yield open_


@pytest.fixture
async def rpc(connect):
    return Rpc(*await connect("/rpc"))


def reply_of(frames, op):
    lanes = [lane for lane, _ in frames]
    assert lanes == [255, 0], lanes
    assert codec.decode(TRACE_EVENT, frames[0][1])["Begin"]["trace_id"]
    return codec.decode_result(codec.schema.operations[op].reply, frames[1][1])


# -- echo --


@pytest.mark.parametrize("agent", [False, True], ids=["platform", "agent"])
async def test_echo_mirrors_streams_and_datagrams(connect, agent):
    client, session = await connect("/echo", agent=agent)
    stream = client.open_stream(session)
    stream.write(b"!hel")  # a command prefix that turns out not to be one is echoed whole
    stream.write(b"lo", end=True)
    assert await asyncio.wait_for(stream.read_all(), 5) == b"!hello"
    client.send_datagram(session, b"ping")
    assert await asyncio.wait_for(client.datagrams.get(), 5) == b"ping"


async def test_echo_reset_command(connect):
    client, session = await connect("/echo")
    stream = client.open_stream(session)
    stream.write(b"!reset")
    with pytest.raises(PeerReset) as info:
        await asyncio.wait_for(stream.read_all(), 5)
    assert info.value.code == wt_error_code(7) == 0x52E4A40FA8E2
    await asyncio.sleep(0.05)
    assert stream.stop_code == wt_error_code(7)


async def test_echo_close_and_malformed_commands(connect):
    client, session = await connect("/echo")
    client.open_stream(session).write(b"!close")
    await asyncio.wait_for(client.session_ended.wait(), 5)

    client, session = await connect("/echo")
    client.open_stream(session).write(b"!malformed")
    await asyncio.wait_for(client.wait_closed(), 5)
    assert client._quic._close_event.error_code == 0x105  # H3_FRAME_UNEXPECTED


async def test_echo_hold_command_never_answers(connect):
    client, session = await connect("/echo")
    stream = client.open_stream(session)
    stream.write(b"!hold and more", end=True)
    with pytest.raises(asyncio.TimeoutError):
        await asyncio.wait_for(stream.reader.read(1), 0.3)


# -- platform calls --


async def test_region_list_call_bytes(sim, rpc):
    stream = rpc.start("region.list", headers=[("Authorization", "Bearer k"), ("x-request-id", "r1")])
    # The smallest accepted open reply: accepted=true and nothing else.
    assert await read_framed(stream) == bytes.fromhex("02 01000000 00000000 01000000 01")
    frames = await asyncio.wait_for(read_lane_frames(stream), 5)
    assert [lane for lane, _ in frames] == [255, 0]

    reply = frames[1][1]
    regions = codec.decode_result("ze_rpc::ops::region::list::Success", reply)[1]["regions"]
    assert [r["slug"] for r in regions] == ["us-west-1", "eu-central-1", "ap-south-1"]
    assert [r["status"] for r in regions] == ["active", "active", "provisioning"]
    # Version, Ok with one slot, then Success with one slot holding a list of 3 messages.
    assert reply[:33] == b"\x02" + struct.pack(
        "<IIIIIIII", 0, 1, 0, len(reply) - 17, 1, 0, len(reply) - 29, 3)
    assert reply == codec.encode_result("ze_rpc::ops::region::list::Success", {"regions": regions})

    (entry,) = sim.log()
    assert (entry["endpoint"], entry["op"], entry["attempt"]) == ("platform", "region.list", 1)
    assert entry["headers"] == [["authorization", "Bearer k"], ["x-request-id", "r1"]]
    assert entry["request"] == {} and entry["body"] == "0200000000"


async def test_me_returns_the_seeded_user(rpc):
    response, frames = await rpc.call("me")
    assert response == {"accepted": True}
    kind, success = reply_of(frames, "me")
    assert kind == "Ok" and success["user"]["username"] == "sim-user"
    assert isinstance(success["user"]["id"], uuid.UUID)


async def test_unknown_operation_is_rejected(rpc):
    response, frames = await rpc.call("vm.teleport")
    assert frames == []
    assert response == {
        "accepted": False, "detail": "unsupported method: vm.teleport",
        "rejection": {"reason": "Generic", "retryable": False, "unsupported_method": "vm.teleport"}}


@pytest.mark.parametrize("op,fault,flights", [
    ("region.list", None, 1),  # the open reply, the trace event, the reply and the FIN
    ("vm.teleport", None, 1),  # a rejection and its FIN
    # Nothing waits for the end of the call: the open reply leaves before the gap.
    ("region.list", {"kind": "delay", "seconds": 0.05, "stage": "reply"}, 2),
])
async def test_what_is_ready_leaves_in_one_flight(sim, rpc, op, fault, flights):
    await rpc.call("me")  # the session's own first packets are not the call's
    if fault is not None:
        sim.fault(op, fault)
    # Datagrams that brought stream data: a lone acknowledgement, which a busy machine can
    # make leave before the answer is ready, is no flight of the answer.
    arrivals = []
    brought_data = False
    received, on_event = rpc.client.datagram_received, rpc.client.quic_event_received

    def count(data, addr):
        nonlocal brought_data
        brought_data = False
        received(data, addr)
        if brought_data:
            arrivals.append(time.monotonic())

    def see(event):
        nonlocal brought_data
        brought_data = brought_data or isinstance(event, StreamDataReceived)
        on_event(event)

    rpc.client.datagram_received, rpc.client.quic_event_received = count, see
    await rpc.call(op)
    assert len(arrivals) == flights
    if fault is not None:
        # Timed where they arrive, so a late first arrival on a busy machine shortens the
        # gap; sent together, the two would arrive well under half of it apart.
        assert arrivals[1] - arrivals[0] >= fault["seconds"] / 2
    # The acknowledgement of the request rode on the answer: nothing of ours is in flight.
    assert rpc.client._quic._loss.bytes_in_flight == 0


@pytest.mark.parametrize("body,message", [
    (b"", "no version byte"),
    (b"\x02\x01", "codec struct message too short"),
])
async def test_undecodable_request_gets_invalid_request(sim, rpc, body, message):
    response, frames = await rpc.call("region.list", body=body)
    assert response == {"accepted": True}
    kind, error = reply_of(frames, "region.list")
    assert kind == "Err" and message in error["InvalidRequest"]["message"]
    assert message in sim.log()[0]["request_error"]


# -- faults --


@pytest.mark.parametrize("fault,response", [
    ({"kind": "reject", "retryable": True, "denied": "Forbidden", "detail": "no"},
     {"accepted": False, "detail": "no",
      "rejection": {"reason": "Generic", "retryable": True, "denied": "Forbidden"}}),
    ({"kind": "reject", "reason": "IdempotencyDuplicateInFlight"},
     {"accepted": False, "rejection": {"reason": "IdempotencyDuplicateInFlight", "retryable": False}}),
    ({"kind": "reject", "reason": {"$unknown": 7}, "denied": {"$unknown": 2}},
     {"accepted": False,
      "rejection": {"reason": {"$unknown": 7}, "retryable": False, "denied": {"$unknown": 2}}}),
])
async def test_rejected_open(sim, rpc, fault, response):
    sim.fault("region.list", fault)
    assert await rpc.call("region.list") == (response, [])


async def test_fault_applies_to_its_attempt_only(sim, rpc):
    sim.fault("region.list", {"kind": "reject", "retryable": True}, attempt=1)
    assert (await rpc.call("region.list"))[0]["accepted"] is False
    response, frames = await rpc.call("region.list")
    assert response["accepted"] and reply_of(frames, "region.list")[0] == "Ok"
    assert [(e["attempt"], bool(e["fault"])) for e in sim.log()] == [(1, True), (2, False)]


@pytest.mark.parametrize("fault,lanes", [
    ({"kind": "end_before_reply"}, [255]),
    ({"kind": "double_reply"}, [255, 0, 0]),
    ({"kind": "unknown_lane", "lane": 9}, [255, 9, 0]),
    ({"kind": "delay", "seconds": 0.01}, [255, 0]),
])
async def test_reply_faults_shape_the_frames(sim, rpc, fault, lanes):
    sim.fault("me", fault)
    response, frames = await rpc.call("me")
    assert response == {"accepted": True}
    assert [lane for lane, _ in frames] == lanes


async def test_error_fault_replies_with_the_platform_error(sim, rpc):
    error = {"RateLimited": {"retry_after_ms": 1500}}
    sim.fault("me", {"kind": "error", "error": error})
    assert reply_of((await rpc.call("me"))[1], "me") == ("Err", error)


@pytest.mark.parametrize("stage,before", [
    ("open", []),
    ("reply", [{"accepted": True}, 255]),
    ("end", [{"accepted": True}, 255, 0]),
])
async def test_reset_fault(sim, rpc, stage, before):
    sim.fault("me", {"kind": "reset", "code": 3, "stage": stage})
    # What the call wrote before the reset reaches the client ahead of it. The stream's
    # reader drops what it holds once the reset is in, so the bytes are taken as they come.
    received = bytearray()
    h3_event = rpc.client._h3_event

    def capture(event):
        if isinstance(event, WebTransportStreamDataReceived):
            received.extend(event.data)
        h3_event(event)

    rpc.client._h3_event = capture
    with pytest.raises(PeerReset) as info:
        await rpc.call("me")
    assert info.value.code == wt_error_code(3)
    seen, rest = [], bytes(received)
    while rest:
        size = int.from_bytes(rest[:4], "little")
        body, rest = rest[4:4 + size], rest[4 + size:]
        seen.append(body[0] if seen else codec.decode(OPEN_RESPONSE, body))
    assert seen == before


async def test_delay_and_hold_at_open(sim, rpc):
    sim.fault("me", {"kind": "delay", "seconds": 0.3, "stage": "open"}, attempt=1)
    sim.fault("me", {"kind": "hold", "stage": "open"}, attempt=2)
    started = time.monotonic()
    assert (await rpc.call("me"))[0] == {"accepted": True}
    assert time.monotonic() - started >= 0.3
    stream = rpc.start("me")
    with pytest.raises(asyncio.TimeoutError):
        await asyncio.wait_for(stream.reader.read(1), 0.3)


async def test_close_session_fault(sim, rpc):
    sim.fault("me", {"kind": "close_session"})
    rpc.start("me")
    await asyncio.wait_for(rpc.client.session_ended.wait(), 5)


@pytest.mark.parametrize("stage,lanes", [
    ("reply", [255, 9, 0]),
    ("end", [255, 0, 9]),
])
async def test_raw_fault_writes_its_bytes_at_its_stage(sim, rpc, stage, lanes):
    sim.fault("me", {"kind": "raw", "hex": "02000000 09 aa", "stage": stage})
    response, frames = await rpc.call("me")
    assert response == {"accepted": True}
    assert [lane for lane, _ in frames] == lanes
    assert (9, b"\xaa") in frames


async def test_raw_fault_before_the_open_reply(sim, rpc):
    sim.fault("me", {"kind": "raw", "hex": "00000000", "stage": "open"})
    stream = rpc.start("me")
    assert await asyncio.wait_for(read_framed(stream), 5) == b""
    assert codec.decode(OPEN_RESPONSE, await asyncio.wait_for(read_framed(stream), 5))["accepted"]


async def test_hold_at_end_keeps_the_stream_open_after_the_reply(sim, rpc):
    sim.fault("me", {"kind": "hold", "stage": "end"})
    stream = rpc.start("me")
    codec.decode(OPEN_RESPONSE, await asyncio.wait_for(read_framed(stream), 5))
    frames = []
    for _ in range(2):
        size = int.from_bytes(await asyncio.wait_for(stream.reader.readexactly(4), 5), "little")
        body = await stream.reader.readexactly(size)
        frames.append(body[0])
    assert frames == [255, 0]
    with pytest.raises(asyncio.TimeoutError):
        await asyncio.wait_for(stream.reader.read(1), 0.3)


@pytest.mark.parametrize("stop_first", [False, True], ids=["stop_after", "stop_in_the_opening_packet"])
async def test_a_held_call_hears_the_clients_stop_whenever_it_comes(sim, rpc, stop_first):
    # A client that gives a call up as it sends it may have its STOP_SENDING leave in the
    # packet that opens the stream, ahead of the request: the call still hears it.
    sim.fault("me", {"kind": "hold", "stage": "reply"})
    stream = rpc.client.open_stream(rpc.session_id)
    quic = rpc.client._quic
    if stop_first:
        quic.send_stream_data(stream.id, open_message("me"), end_stream=True)
        quic.stop_stream(stream.id, wt_error_code(0))
        rpc.client.transmit()
    else:
        stream.write(open_message("me"), end=True)
        await asyncio.wait_for(read_framed(stream), 5)
        quic.stop_stream(stream.id, wt_error_code(0))
        rpc.client.transmit()
    deadline = time.monotonic() + 5
    while not any(e["notes"].get("client_stopped") for e in sim.log("me", ["op", "notes"])):
        assert time.monotonic() < deadline, sim.log("me", ["op", "notes"])
        await asyncio.sleep(0.02)


def test_control_refuses_bad_faults(sim):
    with pytest.raises(SimulatorError, match="unknown fault kind"):
        sim.fault("me", {"kind": "explode"})
    with pytest.raises(SimulatorError, match="takes no color"):
        sim.fault("me", {"kind": "hold", "color": "red"})
    with pytest.raises(SimulatorError, match="stage must be one of"):
        sim.fault("me", {"kind": "hold", "stage": "later"})
    with pytest.raises(SimulatorError, match="ValueError"):
        sim.fault("me", {"kind": "raw", "hex": "zz"})


# -- datagram flows --


async def test_udp_forward_echoes_its_flow_until_stopped(sim, connect):
    client, session = await connect("/rpc", agent=True)
    rpc = Rpc(client, session)
    vm_id = uuid.UUID(int=1)
    plan = codec.encode("ze_rpc::session::PortForwardPlan", {"vm_id": vm_id, "port": 53})
    headers = await capability_header(sim, vm_id, {"UdpPortForward": {"port": 53}})
    stream = rpc.start(UDP, body=plan, headers=headers)
    response = codec.decode(OPEN_RESPONSE, await asyncio.wait_for(read_framed(stream), 5))
    flow = response["datagram_flow_id"]
    packet = codec.encode("ze_rpc::session::udp::Packet", {"payload": b"dns?"})
    datagram = struct.pack("<IB", flow, 0) + packet

    for data in (b"\x01\x00\x00\x00", struct.pack("<IB", flow + 1, 0) + packet, datagram):
        client.send_datagram(session, data)  # too short, unknown flow: both dropped
    assert await asyncio.wait_for(client.datagrams.get(), 5) == datagram

    client._quic.stop_stream(stream.id, 0)
    client.transmit()
    await asyncio.sleep(0.2)
    client.send_datagram(session, datagram)
    with pytest.raises(asyncio.TimeoutError):
        await asyncio.wait_for(client.datagrams.get(), 0.3)


# -- lifetime --


def test_stops_at_end_of_stdin_and_removes_its_files(tmp_path):
    handle = start_simulator(tmp_path / "ready.json", "--seed", "7")
    ca_file = Path(handle.ca_file)
    agent_der = x509.load_pem_x509_certificate(Path(handle.agent_ca_file).read_bytes()).public_bytes(
        serialization.Encoding.DER)
    assert handle.agent_fingerprint == hashlib.sha256(agent_der).hexdigest()
    assert ca_file.read_bytes() != Path(handle.agent_ca_file).read_bytes()
    started = time.monotonic()
    stop_simulator(handle.process)
    assert handle.process.returncode == 0 and time.monotonic() - started < 5
    assert not ca_file.parent.exists()
