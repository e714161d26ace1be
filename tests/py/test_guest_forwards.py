"""TCP and UDP ports inside a machine and local port forwards, against the simulator's
agent: the three steps of a dial, the byte stream's reader and writer, the ends of a
connection, the datagram tunnel and the local listener."""

import asyncio
import json
import os
import socket
import sys
import textwrap
import threading
import time
import uuid

import pytest
from conftest import calls_of, hold_session_full, unclosed_warnings

import _ze_sdk
from _ze_sdk import Conflict, Internal, NotFound, Unavailable

ECHO, REFUSED, BURST, RESETS, TAKES, TALKS, FLOODS = 7, 1, 19, 13, 17, 16, 20
BURST_SIZE, RESET_AFTER = 40_000, 4096


def machine_id(sim, name="web"):
    return next(m["id"] for m in sim.model()["machines"] if m["name"] == name)


@pytest.fixture
def web(client, platform):
    return client.machines().connect(machine_id(platform))


async def read_all(stream):
    return [chunk async for chunk in stream]


async def agent_note(sim, op, key):
    """The note `key` of the agent's one call of `op`, once it has been made."""
    for _ in range(500):
        notes = sim.log(op)[0]["notes"]
        if key in notes:
            return notes[key]
        await asyncio.sleep(0.02)
    raise AssertionError(f"the agent's {op} never noted {key!r}")


# ---- connect_port ----

async def rest_after_close(reader):
    """What a local connection still reads once its forward closed; a reset reads as nothing."""
    try:
        return await asyncio.wait_for(reader.read(), 10)
    except ConnectionResetError:
        return b""


def internal_errors():
    """The SDK's ERROR events for internal errors since the last look."""
    return [fields for target, text, fields in _ze_sdk._warn_events()
            if (target, text) == ("ze_rpc::error", "internal server error")]


async def test_an_agent_call_reports_no_error_of_its_own(web, platform):
    internal_errors()  # from here on
    stream = await web.connect_port(ECHO)
    await stream.close()
    shell = await web.open_shell()
    await shell.close()
    assert internal_errors() == []


async def test_an_output_dropped_while_a_read_waits_reports_nothing(web, platform):
    stream = await web.connect_port(ECHO)
    output = stream.output()
    internal_errors()  # from here on
    reading = asyncio.ensure_future(output.__anext__())
    done, _ = await asyncio.wait({reading}, timeout=0.2)
    assert not done  # nothing was written: the read waits
    reading.cancel()
    await asyncio.gather(reading, return_exceptions=True)
    del output  # the read still under way is given up with it
    await stream.close()
    # The call and its direct session end once the input is delivered and the output gone.
    assert await agent_note(platform, "port_forward", "client_finished") is True
    await asyncio.wait_for(session_ended(platform), 10)
    assert internal_errors() == []


async def session_ended(sim):
    while "ended_at" not in sim.log("port_forward")[0]["session"]:
        await asyncio.sleep(0.02)


async def test_a_dial_asks_for_the_plan_then_the_capability_then_the_agent(web, platform):
    stream = await web.connect_port(ECHO)
    async with stream:
        await stream.write(b"hello ")
        await stream.write(b"world")
        output = stream.output()
        got = b""
        while len(got) < 11:
            got += await output.__anext__()
        assert got == b"hello world"
    # The far end saw the end of the data and closed: the output ends with it.
    assert await read_all(output) == []
    ops = [e["op"] for e in platform.log() if e["op"] in ("vm.port_forward", "vm.connect_token", "port_forward")]
    assert ops == ["vm.port_forward", "vm.connect_token", "port_forward"]
    (plan,) = calls_of(platform, "vm.port_forward")
    assert plan["request"] == {"vm_id": web.id(), "port": ECHO}
    (token,) = calls_of(platform, "vm.connect_token")
    assert token["request"]["audience"] == {"PortForward": {"port": ECHO}}
    (agent,) = platform.log("port_forward")
    assert agent["endpoint"] == "agent" and agent["request"] == {"vm_id": web.id(), "port": ECHO}
    assert agent["notes"]["authorization"] == f"Bearer sim-capability-{web.id()}-PortForward-{ECHO}"
    assert agent["notes"]["client_finished"] is True


async def test_the_agent_gets_the_plan_the_platform_returned(web, platform):
    # The platform sends the dial to another port than the one asked for.
    platform.script("vm.port_forward", [{"reply": {"plan": {"vm_id": web.id(), "port": BURST}}}])
    stream = await web.connect_port(ECHO)
    chunks = await read_all(stream.output())
    await stream.close()
    assert platform.log("port_forward")[0]["request"]["port"] == BURST
    # A burst larger than one read arrives in several chunks, none above 16 KiB.
    assert len(chunks) >= 3 and max(len(c) for c in chunks) <= 16384
    assert b"".join(chunks) == bytes(i % 251 for i in range(BURST_SIZE))


@pytest.mark.parametrize("how, raised, text", [
    ("nothing listens", Unavailable, "connection refused: 127.0.0.1:1"),
    ("no such machine", NotFound, "[NotFound]"),
    ("plan refused", Conflict, "the port is busy [Conflict]"),
])
async def test_a_failed_step_fails_the_dial_and_stops_it(client, web, platform, how, raised, text):
    target = web
    port = ECHO
    if how == "nothing listens":
        port = REFUSED
    elif how == "no such machine":
        target = client.machines().connect(str(uuid.uuid4()))
    else:
        platform.script("vm.port_forward", [{"error": {"Conflict": {"message": "the port is busy"}}}])
    with pytest.raises(raised) as caught:
        await target.connect_port(port)
    assert text in str(caught.value)
    agent_calls = platform.log("port_forward")
    if how == "nothing listens":
        assert len(agent_calls) == 1
    else:
        # No direct connection is tried once the platform said no.
        assert agent_calls == [] and calls_of(platform, "vm.connect_token") == []


async def test_the_writer_and_the_reader_after_close(web):
    stream = await web.connect_port(ECHO)
    await stream.write(b"")
    await stream.close()
    await stream.close()  # a second close does nothing
    with pytest.raises(Conflict) as caught:
        await stream.write(b"late")
    assert str(caught.value) == "the session is closed"
    with pytest.raises(Conflict) as caught:
        stream.output()
    assert str(caught.value) == "this stream's output is already being read"
    with pytest.raises(OverflowError):
        web.connect_port(70000)


async def test_a_write_under_way_when_close_is_called_goes_out_whole_before_the_end(web, platform):
    stream = await web.connect_port(ECHO)
    output = stream.output()
    data = bytes(range(256)) * 32768  # 8 MiB: far more than is on its way when the echo starts
    done = []
    writing = asyncio.ensure_future(stream.write(data))
    writing.add_done_callback(lambda _: done.append("write"))
    first = await asyncio.wait_for(output.__anext__(), 10)
    assert not writing.done()  # the close below meets the write under way
    closing = asyncio.ensure_future(stream.close())
    closing.add_done_callback(lambda _: done.append("close"))
    assert await writing is None and await closing is None
    await asyncio.sleep(0)  # the done callbacks run on the loop's next turn
    assert done == ["write", "close"]
    # Every byte went out before the end of the data, which the echo mirrors.
    received = len(first)
    async for chunk in output:
        received += len(chunk)
    assert received == len(data)
    assert await agent_note(platform, "port_forward", "client_finished") is True
    assert "client_reset" not in platform.log("port_forward")[0]["notes"]


async def test_output_is_handed_out_once_and_outlives_the_close(web, platform):
    stream = await web.connect_port(ECHO)
    output = stream.output()
    with pytest.raises(Conflict):
        stream.output()
    await stream.write(b"x" * 50_000)
    await stream.close()
    # The taken output runs on: every byte written before the close comes back.
    assert sum(len(c) for c in await read_all(output)) == 50_000


# A closed stream whose output is still read is never cut by the bound that ends a read-on
# nobody takes (2 s after our end's acknowledgement): the reader hears the far side as long
# as it talks.
async def test_a_closed_stream_whose_output_is_read_hears_its_far_side_past_the_read_on(web, platform):
    stream = await web.connect_port(TALKS)
    output = stream.output()
    await stream.write(b"x" * 1000)
    await stream.close()
    past_read_on = time.monotonic() + 3.0
    async for _ in output:
        if time.monotonic() > past_read_on:
            break
    else:
        pytest.fail("the output ended while it was read")
    (call,) = platform.log("port_forward")
    assert call["notes"].get("client_finished"), call["notes"]
    assert "stop_at" not in (call.get("stream") or {}), call["stream"]


async def test_a_broken_connection_raises_instead_of_ending(web, platform):
    stream = await web.connect_port(RESETS)
    output = stream.output()
    await stream.write(b"y" * RESET_AFTER)
    with pytest.raises(Internal) as caught:
        while True:
            await output.__anext__()
    assert "[InternalError]" in str(caught.value)
    await stream.close()


async def test_a_cancelled_read_loses_neither_a_chunk_nor_the_error(web, platform):
    stream = await web.connect_port(RESETS)
    output = stream.output()
    pending = asyncio.ensure_future(output.__anext__())
    await asyncio.sleep(0)
    pending.cancel()
    with pytest.raises(asyncio.CancelledError):
        await pending
    await stream.write(b"z" * 100)
    assert await output.__anext__() == b"z" * 100
    await stream.write(b"z" * RESET_AFTER)
    got = 0
    with pytest.raises(Internal):
        while True:
            step = asyncio.ensure_future(output.__anext__())
            got += len(await step)
    assert got <= RESET_AFTER
    await stream.close()


# ---- connect_udp_port ----

UDP_ECHO, UDP_NO_FLOW, UDP_OTHER_LANE, UDP_GARBAGE, UDP_SILENT = 7, 2, 3, 4, 5


async def next_datagram(datagrams):
    return await asyncio.wait_for(datagrams.__anext__(), 10)


async def test_a_udp_forward_keeps_datagram_boundaries(web, platform):
    forward = await web.connect_udp_port(UDP_ECHO)
    async with forward:
        datagrams = forward.datagrams()
        for payload in (b"one", b"", b"three" * 100):
            await forward.send(payload)
            assert await next_datagram(datagrams) == payload
    ops = [e["op"] for e in platform.log() if e["op"] in ("vm.udp_port_forward", "vm.connect_token",
                                                       "udp_port_forward")]
    assert ops == ["vm.udp_port_forward", "vm.connect_token", "udp_port_forward"]
    (token,) = calls_of(platform, "vm.connect_token")
    assert token["request"]["audience"] == {"UdpPortForward": {"port": UDP_ECHO}}
    # Closing the forward ends the agent's stream.
    for _ in range(200):
        if platform.log("udp_port_forward")[0]["notes"].get("ended"):
            break
        await asyncio.sleep(0.02)
    assert platform.log("udp_port_forward")[0]["notes"]["ended"] is True


@pytest.mark.parametrize("port", [UDP_OTHER_LANE, UDP_GARBAGE])
async def test_datagrams_of_other_lanes_or_undecodable_are_dropped_and_routing_goes_on(web, port):
    forward = await web.connect_udp_port(port)
    datagrams = forward.datagrams()
    for payload in (b"first", b"second"):
        await forward.send(payload)
        assert await next_datagram(datagrams) == payload
    await forward.close()


async def test_a_payload_larger_than_a_datagram_is_refused_and_the_forward_goes_on(web, platform):
    forward = await web.connect_udp_port(UDP_ECHO)
    datagrams = forward.datagrams()
    with pytest.raises(_ze_sdk.InvalidArgument) as caught:
        await forward.send(b"x" * 4000)
    text = str(caught.value)
    assert text.startswith("invalid request: a UDP payload of 4000 bytes does not fit one datagram "
                           "of this forward (at most ")
    assert text.endswith(" bytes) [InvalidRequest]")
    most = int(text.split("(at most ")[1].split(" ")[0])
    with pytest.raises(_ze_sdk.InvalidArgument):
        await forward.send(b"y" * (most + 1))
    # The largest payload that fits goes out whole, and the forward goes on.
    await forward.send(b"y" * most)
    await forward.send(b"small")
    # The echo of the large one may not fit the way back; one that comes is whole.
    while (echo := await next_datagram(datagrams)) != b"small":
        assert echo == b"y" * most
    (agent,) = platform.log("udp_port_forward")
    assert agent["notes"]["received"] == 2
    await forward.close()


async def test_a_udp_forward_after_close_and_its_one_reader(web, platform):
    forward = await web.connect_udp_port(UDP_SILENT)
    datagrams = forward.datagrams()
    with pytest.raises(Conflict) as caught:
        forward.datagrams()
    assert str(caught.value) == "this forward's datagrams are already being read"
    await forward.send(b"into the void")
    await forward.close()
    await forward.close()
    with pytest.raises(Conflict) as caught:
        await forward.send(b"late")
    assert str(caught.value) == "the session is closed"
    # Nothing ever came back; the taken stream ends once the forward's call has.
    assert await asyncio.wait_for(read_all(datagrams), 10) == []
    with pytest.raises(TypeError):
        await forward.send("text")


async def test_a_send_after_the_forward_lost_its_session_raises(web, platform):
    # The agent takes the forward, then ends its whole session: the datagram lane is gone.
    platform.script("udp_port_forward", [{"reply": None}, {"close": None}])
    forward = await web.connect_udp_port(UDP_ECHO)
    assert await asyncio.wait_for(read_all(forward.datagrams()), 10) == []
    _ze_sdk._warn_events()  # from here on
    # The first send may still be taken on its way out; once the lane is seen gone, sends fail.
    with pytest.raises(Internal) as caught:
        for _ in range(3):
            await forward.send(b"into a closed session")
            await asyncio.sleep(0.05)
    # The message names the failure by its trace id; the SDK's ERROR event of that id holds
    # the cause.
    message = str(caught.value)
    assert message.startswith("internal server error (trace: ") and message.endswith(") [InternalError]")
    trace = message.removeprefix("internal server error (trace: ").removesuffix(") [InternalError]")
    errors = [fields for target, text, fields in _ze_sdk._warn_events()
              if (target, text) == ("ze_rpc::error", "internal server error")]
    assert [(e["error"], e["trace_id"]) for e in errors] == [("UDP port-forward input lane closed", trace)]
    await forward.close()


async def test_a_stream_without_a_datagram_flow_fails_the_dial(web):
    with pytest.raises(Unavailable) as caught:
        await web.connect_udp_port(UDP_NO_FLOW)
    assert str(caught.value).endswith(
        "frame protocol error: datagram flow missing from accepted RPC stream [Frame]")


# ---- forward_port ----

def port_is_free(port):
    import socket
    with socket.socket() as probe:
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


async def tunnel(port):
    return await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), 10)


async def test_a_local_forward_tunnels_each_connection_on_its_own(web, platform):
    forward = await web.forward_port(ECHO)
    port = forward.local_port()
    assert port != 0 and forward.remote_port() == ECHO and forward.machine_id() == web.id()
    # Nothing reaches the platform before a connection arrives.
    assert calls_of(platform, "vm.port_forward") == []
    (r1, w1), (r2, w2) = await tunnel(port), await tunnel(port)
    w1.write(b"first" * 3000)
    w2.write(b"second")
    # A client that half-closes still gets everything back, then the end.
    w1.write_eof()
    w2.write_eof()
    assert await asyncio.wait_for(r2.read(), 10) == b"second"
    assert await asyncio.wait_for(r1.read(), 10) == b"first" * 3000
    w1.close()
    w2.close()
    assert len(calls_of(platform, "vm.port_forward")) == 2
    await forward.close()
    assert port_is_free(port)
    await forward.close()
    # The getters answer after the close.
    assert (forward.local_port(), forward.remote_port()) == (port, ECHO)


async def test_only_the_loopback_address_is_served(web):
    async with await web.forward_port(ECHO) as forward:
        with pytest.raises(OSError):
            await tunnel_on("127.0.0.2", forward.local_port())


async def tunnel_on(host, port):
    return await asyncio.wait_for(asyncio.open_connection(host, port), 10)


async def test_a_port_in_use_cannot_be_bound(web):
    import socket
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        with pytest.raises(_ze_sdk.InvalidArgument) as caught:
            await web.forward_port(ECHO, local_port=port)
    assert str(caught.value) == (f"invalid request: cannot bind local port {port} for a forward to "
                                 f"{web.id()}:{ECHO}: Address already in use [InvalidRequest]")


@pytest.mark.parametrize("how", ["the dial fails", "the tunnel breaks"])
async def test_a_failed_tunnel_ends_its_connection_and_the_forward_goes_on(web, platform, how):
    if how == "the dial fails":
        # The first plan sends the dial where nothing listens; later ones are the platform's.
        platform.script("vm.port_forward", [{"reply": {"plan": {"vm_id": web.id(), "port": REFUSED}}}], attempt=1)
        forward = await web.forward_port(ECHO)
    else:
        forward = await web.forward_port(RESETS)
    reader, writer = await tunnel(forward.local_port())
    if how == "the dial fails":
        # Nothing went either way: the connection ends cleanly, without data.
        assert await asyncio.wait_for(reader.read(), 10) == b""
    else:
        writer.write(b"r" * RESET_AFTER)
        with pytest.raises(ConnectionResetError):
            while await asyncio.wait_for(reader.read(65536), 10):
                pass
    writer.close()
    # Another connection gets a tunnel of its own, which carries data both ways.
    reader, writer = await tunnel(forward.local_port())
    writer.write(b"still here")
    writer.write_eof()
    assert await asyncio.wait_for(reader.read(), 10) == b"still here"
    writer.close()
    await forward.close()


async def dial_seen(platform):
    """Returns once the platform has the dial's "vm.port_forward"."""
    for _ in range(1000):
        if calls_of(platform, "vm.port_forward"):
            return
        await asyncio.sleep(0.01)


async def test_close_ends_a_dial_under_way_and_nothing_of_it_follows(web, platform):
    # The platform holds the plan while the forward is closed: the dial goes no further.
    platform.fault("vm.port_forward", {"kind": "delay", "seconds": 0.3})
    forward = await web.forward_port(ECHO)
    reader, writer = await tunnel(forward.local_port())
    await dial_seen(platform)
    await forward.close()
    assert await rest_after_close(reader) == b""
    writer.close()
    await asyncio.sleep(0.6)  # the held plan has come back by now, to nobody
    assert [e["op"] for e in platform.log() if e["op"] in ("vm.connect_token", "port_forward")] == []


async def test_a_dial_behind_a_full_session_is_never_sent_once_the_forward_closed(web, platform):
    token = "forward-behind-full"
    client = _ze_sdk.Client(token=token, base_url=platform.base_url)
    forward = await client.machines().connect(web.id()).forward_port(ECHO)
    fillers = await hold_session_full(platform, token, lambda: client.regions().list(), "region.list")
    reader, writer = await tunnel(forward.local_port())
    await asyncio.sleep(0.3)  # the connection's dial waits for a stream meanwhile
    await asyncio.wait_for(forward.close(), 2)
    assert await rest_after_close(reader) == b""
    writer.close()
    for filler in fillers:
        filler.cancel()
    # A call made now goes out only once the session has room again, and after the dial,
    # which waited first, had it still been waiting.
    platform.fault("region.list", None)
    await asyncio.wait_for(client.regions().list(), 10)
    await asyncio.sleep(0.3)
    assert calls_of(platform, "vm.port_forward", token) == []


@pytest.mark.parametrize("stage", ["open", "reply"])
async def test_a_dial_the_platform_holds_is_let_go_when_the_forward_closes(web, platform, stage):
    platform.fault("vm.port_forward", {"kind": "hold", "stage": stage})
    forward = await web.forward_port(ECHO)
    reader, writer = await tunnel(forward.local_port())
    await dial_seen(platform)
    await asyncio.wait_for(forward.close(), 2)
    closed = time.monotonic()
    assert await rest_after_close(reader) == b""
    writer.close()
    while True:
        (held,) = calls_of(platform, "vm.port_forward")
        if held["notes"].get("client_stopped") is True or "client_reset" in held["notes"]:
            break
        assert time.monotonic() - closed < 1.0, f"the held dial was not let go: {held['notes']}"
        await asyncio.sleep(0.02)
    assert [e["op"] for e in platform.log() if e["op"] in ("vm.connect_token", "port_forward")] == []


async def test_a_client_without_a_transport_gets_no_forward(web, platform, monkeypatch):
    monkeypatch.setenv("ZE_TLS_CA_FILE", "/nonexistent/ca.pem")
    machine = _ze_sdk.Client(token="sim-token", base_url=platform.base_url).machines().connect(web.id())
    with pytest.raises(Unavailable) as caught:
        await machine.forward_port(ECHO)
    assert str(caught.value).startswith(
        "transport error: failed to read TLS CA certificates from /nonexistent/ca.pem: ")
    await machine.close()


async def test_close_aborts_the_open_tunnels(web, platform):
    forward = await web.forward_port(ECHO)
    reader, writer = await tunnel(forward.local_port())
    writer.write(b"ping")
    assert await asyncio.wait_for(reader.readexactly(4), 10) == b"ping"
    await forward.close()
    # Cut, not ended: neither the local client nor the machine may take what came so far
    # for all of the data.
    with pytest.raises(ConnectionResetError):
        await asyncio.wait_for(reader.read(), 10)
    writer.close()
    assert await agent_note(platform, "port_forward", "client_reset") is not None
    assert "client_finished" not in platform.log("port_forward")[0]["notes"]


TAIL = 3 << 19  # past the machine's stalled window (1 MiB), within what a stream takes beside it
END_PASSED_ON_BY = 0.2  # how soon after that window is full the tunnel has passed the end on (s)


async def test_close_resets_a_tunnel_whose_end_waits_behind_what_the_machine_holds_back(web, platform):
    """The local client writes everything and half-closes while the machine takes nothing
    past its window: the tunnel passes the end on behind the held bytes. The forward's close
    still resets the tunnel's stream, rather than leave its tail and end queued, to be taken for
    a whole input should the machine take data again."""
    platform.stall("port_forward")
    forward = await web.forward_port(TAKES)
    reader, writer = await tunnel(forward.local_port())
    try:
        writer.write(os.urandom(TAIL))
        writer.write_eof()
        deadline = time.monotonic() + 20
        while not any(e["notes"].get("stalled") for e in platform.log("port_forward")):
            assert time.monotonic() < deadline, "the tunnel never filled the machine's window"
            await asyncio.sleep(0.02)
        await asyncio.sleep(END_PASSED_ON_BY)
        closing = time.monotonic()
        await forward.close()
        while "client_reset" not in (notes := platform.log("port_forward")[0]["notes"]):
            assert time.monotonic() - closing < 1.0, f"the tunnel's stream was not reset: {notes}"
            await asyncio.sleep(0.02)
    finally:
        writer.close()
        await forward.close()


async def test_a_write_the_machine_no_longer_takes_breaks_the_local_connection(web, platform):
    # The machine stops reading right after the open (STOP_SENDING) and keeps its side open.
    platform.script("port_forward", [{"reply": None}, {"stop": 0}, {"silence": None}])
    forward = await web.forward_port(ECHO)
    reader, writer = await tunnel(forward.local_port())

    async def write_on():
        while True:
            writer.write(b"w" * 65536)
            await writer.drain()

    writing = asyncio.ensure_future(write_on())
    try:
        # What the lane took went nowhere: the local client sees its connection cut, not held
        # open, nor ended as if complete.
        with pytest.raises(ConnectionResetError):
            await asyncio.wait_for(reader.read(), 10)
        # The lane's reader is aborted too: the call lets its stream go.
        assert await agent_stream_event(platform, "stop_at") is not None
    finally:
        writing.cancel()
        await asyncio.gather(writing, return_exceptions=True)
        writer.close()
        await forward.close()


async def agent_stream_event(sim, key):
    """When the agent's one "port_forward" stream saw `key` (its log's `stream`), once it has."""
    for _ in range(500):
        stream = sim.log("port_forward")[0]["stream"]
        if key in stream:
            return stream[key]
        await asyncio.sleep(0.02)
    raise AssertionError(f"the agent's stream never saw {key!r}")


def sockets_bound_to(port):
    """How many TCP sockets of this process are bound to 127.0.0.1:`port`: a forward's
    listener, and every accepted connection it still holds open."""
    import os
    import socket
    count = 0
    for name in os.listdir("/proc/self/fd"):
        try:
            if not os.readlink(f"/proc/self/fd/{name}").startswith("socket:"):
                continue
            with socket.socket(fileno=os.dup(int(name))) as held:
                if held.type == socket.SOCK_STREAM and held.getsockname() == ("127.0.0.1", port):
                    count += 1
        except OSError:
            continue  # closed meanwhile, or not an internet socket
    return count


async def test_a_tunnel_that_ended_lets_its_connection_go(web, platform):
    forward = await web.forward_port(ECHO)
    port = forward.local_port()
    reader, writer = await tunnel(port)
    writer.write(b"once")
    writer.write_eof()
    assert await asyncio.wait_for(reader.read(), 10) == b"once"
    writer.close()
    # Both directions ended: the tunnel's socket is closed with it, not kept until the next
    # connection comes or the forward closes.
    deadline = time.monotonic() + 5
    while (held := sockets_bound_to(port)) > 1:
        assert time.monotonic() < deadline, f"{held - 1} connection(s) still held open"
        await asyncio.sleep(0.05)
    assert held == 1  # the listener
    await forward.close()


# ---- a local forward at the process's exit ----

EXITING_FORWARD = r'''
import asyncio, atexit, json, os, sys, time


def report():
    # Registered before the runtime's exit hook, so it runs after it: the events of the exit.
    print("events", json.dumps(_ze_sdk._warn_events()), flush=True)


atexit.register(report)

import _ze_sdk

_ze_sdk._warn_events()  # keeps the WARN and ERROR events from now on


async def main():
    client = _ze_sdk.Client(token="sim-token", base_url=os.environ["SIM_URL"])
    forward = await client.machines().connect(os.environ["VM"]).forward_port(int(os.environ["PORT"]))
    print(forward.local_port(), flush=True)
    sys.stdin.readline()
    print("exit", time.monotonic(), flush=True)
    return forward


kept = asyncio.run(main())
'''


async def start_exiting_forward(platform, web, port):
    """The program above, forwarding to the guest's `port`, and the local port it listens on."""
    program = await asyncio.create_subprocess_exec(
        sys.executable, "-c", textwrap.dedent(EXITING_FORWARD), stdin=asyncio.subprocess.PIPE,
        stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE,
        env=dict(os.environ, SIM_URL=platform.base_url, VM=web.id(), PORT=str(port)))
    try:
        return program, int(await asyncio.wait_for(program.stdout.readline(), 20))
    except BaseException:
        await end_program(program)
        raise


async def tell_to_exit(program):
    """Lets the program return from its main, and when it says it did."""
    program.stdin.write(b"go\n")
    await program.stdin.drain()
    word, at = (await asyncio.wait_for(program.stdout.readline(), 10)).decode().split()
    assert word == "exit"
    return float(at)


async def end_program(program):
    if program.returncode is None:
        program.kill()
        await program.wait()


async def exit_events(program):
    """The program's WARN and ERROR events of its exit; it must have ended well."""
    out = (await program.stdout.read()).decode().splitlines()
    errors = (await program.stderr.read()).decode(errors="replace")
    assert program.returncode == 0, errors[-1500:]
    return next(json.loads(line.split(" ", 1)[1]) for line in out if line.startswith("events "))


def keep_writing(conn, stop, sent, ended):
    """Writes to `conn` until `stop` is set or the connection is gone, counting in `sent`; the
    error that found it gone goes to `ended`."""
    block = bytes(64 << 10)
    conn.settimeout(0.1)
    while not stop.is_set():
        try:
            sent[0] += conn.send(block)
        except TimeoutError:
            continue
        except OSError as exc:
            ended.append(exc)
            return


def read_on(conn):
    """What `conn` still reads, and how its connection ended: "end" or "reset"."""
    conn.settimeout(10)
    got = bytearray()
    try:
        while chunk := conn.recv(1 << 16):
            got += chunk
    except ConnectionResetError:
        return bytes(got), "reset"
    return bytes(got), "end"


def forward_side(port, client):
    """The forward's end of the local connection from `client` (its local port) to its
    listener `port`, as the kernel shows it: the TCP state and the bytes it has not had
    acknowledged yet (its end included, once sent), or None once it is gone."""
    ends = (f"0100007F:{port:04X}", f"0100007F:{client:04X}")
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if (fields[1], fields[2]) == ends:
                return int(fields[3], 16), int(fields[4].split(":")[0], 16)
    return None


FIN_WAIT1 = 4  # a TCP state: our end sent (or queued behind data), not acknowledged yet


def local_client(port, receive_buffer):
    """A connection to a forward's `port` with a receive buffer of `receive_buffer` bytes,
    set before the connection is made so that its window is that small from the start."""
    conn = socket.socket()
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    conn.settimeout(10)
    conn.connect(("127.0.0.1", port))
    return conn


async def test_at_the_exit_a_forward_stops_taking_and_owes_only_what_it_took(web, platform):
    """The local client writes without a pause for far longer than the exit may take. Once
    the exit began, the forward reads its connection no more and accepts no other: the exit
    waits only for what the tunnel had taken (held back by the machine, which withholds its
    credit until the exit began), which arrives whole, with no WARN; the tunnel's input is
    never ended, and its stream is let go; the local connection is reset."""
    platform.stall("port_forward")
    program, port = await start_exiting_forward(platform, web, TAKES)
    stop, sent, ended = threading.Event(), [0], []
    writing = None
    try:
        conn = socket.create_connection(("127.0.0.1", port), timeout=10)
        writing = threading.Thread(target=keep_writing, args=(conn, stop, sent, ended), daemon=True)
        writing.start()
        deadline = time.monotonic() + 20
        while not any(e["notes"].get("stalled") for e in platform.log("port_forward")):
            assert time.monotonic() < deadline, "the tunnel never filled the machine's window"
            await asyncio.sleep(0.02)
        told = await tell_to_exit(program)
        # The listener closes once the exit began: a connection made then is refused (and
        # none made before reaches the machine, which no call is opened to at the exit).
        deadline = time.monotonic() + 5
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=2).close()
            except ConnectionRefusedError:
                break
            assert time.monotonic() < deadline, "the forward still listens during the exit"
            await asyncio.sleep(0.05)
        # The machine takes data again only once the exit has begun, well inside the quiet
        # bound (2 s without an acknowledgement).
        (entry,) = platform.log("port_forward")
        await asyncio.to_thread(platform.credit, entry, False)
        # The writer keeps going until the program has ended: a forward still reading would
        # hold the exit for as long (what it takes flows on, so the quiet bound never cuts
        # it), up to the 30 s cap.
        await asyncio.wait_for(program.wait(), 6)
        took = time.monotonic() - told
        # The writer stops once it finds the connection gone.
        await asyncio.to_thread(writing.join, 10)
    finally:
        await end_program(program)
        stop.set()
        if writing is not None:
            writing.join()
    assert await exit_events(program) == []
    assert took < 6
    (entry,) = platform.log("port_forward")
    notes, stream, session = entry["notes"], entry["stream"], entry["session"]
    # Everything the tunnel took arrived (more than the window the machine first gave),
    # short of what the local client wrote; its input was never ended.
    assert (1 << 20) < notes["received"] < sent[0]
    assert "client_finished" not in notes
    assert "client_reset" in notes or "reset_at" in stream or "ended_at" in session, (
        f"the exit never closed the tunnel's session: {entry}")
    # The local client is told its connection was cut, not ended.
    assert len(ended) == 1 and isinstance(ended[0], ConnectionResetError), (
        f"{ended}; a weak check: the client writes on to a socket the forward no longer reads, and "
        "Linux resets any close that leaves input unread, tunnel linger or not (the linger's guard is "
        "test_a_reply_the_exit_cuts_reaches_the_local_client_as_a_reset)")


async def test_a_reply_the_exit_cuts_reaches_the_local_client_as_a_reset(web, platform):
    """The machine sends on while the local client has stopped reading: once its buffers and
    the forward's are full, the machine is held back, and the program exits. The reply was cut
    there, so the client, reading on, gets what was queued and then a reset, never an end of
    file that would pass the cut reply off as whole.

    The guard of the tunnel's linger: the client writes nothing, so no input is left unread
    when the forward closes its socket, and only the linger makes that close a reset."""
    program, port = await start_exiting_forward(platform, web, FLOODS)
    try:
        conn = await asyncio.to_thread(local_client, port, 64 << 10)
        # Full all the way: what the machine has sent stays where it is.
        deadline, last, same = time.monotonic() + 30, None, 0
        while same < 5:
            assert time.monotonic() < deadline, "the machine was never held back"
            await asyncio.sleep(0.1)
            entries = platform.log("port_forward")
            sent = entries[0]["notes"].get("sent") if entries else None
            same = same + 1 if sent is not None and sent == last else 0
            last = sent
        await tell_to_exit(program)
        await asyncio.wait_for(program.wait(), 10)
    finally:
        await end_program(program)
    assert await exit_events(program) == []
    with conn:
        got, how = await asyncio.to_thread(read_on, conn)
    assert how == "reset", f"the local client read {len(got)} of {last} bytes, then an end of file"


async def test_a_reply_the_machine_ended_before_the_exit_keeps_its_clean_end(web, platform):
    """The machine's burst and its end came before the exit, and the forward passed the end
    on, but the local client, with a small receive buffer, has not read yet: part of the burst
    still waits in the forward's send queue. Reading on after the exit, the client gets the
    burst whole, then an end of file."""
    program, port = await start_exiting_forward(platform, web, BURST)
    try:
        conn = await asyncio.to_thread(local_client, port, 4096)
        client = conn.getsockname()[1]
        deadline = time.monotonic() + 20
        while (side := forward_side(port, client)) is None or side[0] != FIN_WAIT1:
            assert time.monotonic() < deadline, f"the forward never passed the end on: {side}"
            await asyncio.sleep(0.02)
        assert side[1] > 1, "nothing of the burst waits in the forward's send queue"
        await tell_to_exit(program)
        await asyncio.wait_for(program.wait(), 10)
    finally:
        await end_program(program)
    assert await exit_events(program) == []
    with conn:
        got, how = await asyncio.to_thread(read_on, conn)
    assert (how, len(got)) == ("end", BURST_SIZE)
    assert got == bytes(i % 251 for i in range(BURST_SIZE))


# ---- every resource ----

async def open_byte_stream(web):
    return await web.connect_port(ECHO), None


async def open_udp_forward(web):
    return await web.connect_udp_port(UDP_ECHO), None


async def open_port_forward(web):
    forward = await web.forward_port(ECHO)
    port = forward.local_port()

    async def stops_listening():
        for _ in range(200):
            if port_is_free(port):
                break
            await asyncio.sleep(0.01)
        assert port_is_free(port)

    return forward, stops_listening


@pytest.mark.parametrize("name, open_resource", [
    ("ByteStream", open_byte_stream),
    ("UdpForward", open_udp_forward),
    ("PortForward", open_port_forward),  # and stops listening
])
async def test_an_unclosed_resource_warns(web, name, open_resource):
    resource, then = await open_resource(web)
    held = [resource]
    del resource
    assert await unclosed_warnings(held, name) == [
        f"unclosed {name}: call close() or use 'async with'"]
    if then is not None:
        await then()


@pytest.mark.parametrize("cls", [
    _ze_sdk.ByteStream, _ze_sdk.ByteStreamOutputStream, _ze_sdk.UdpForward,
    _ze_sdk.UdpForwardDatagramsStream, _ze_sdk.PortForward, _ze_sdk.ShellSession,
    _ze_sdk.ShellSessionOutputStream,
], ids=lambda cls: cls.__name__)
def test_resource_and_stream_classes_have_no_constructor(cls):
    with pytest.raises(TypeError):
        cls()
