"""Guest access: the capability that lets a client reach a machine's agent, the platform's
forward plans, and the agent's forwards. The agent serves a forward only to a capability
minted for its machine and its kind of forward (`check_capability`).

The plans ("vm.port_forward", "vm.udp_port_forward") echo the request for a machine that
exists; a test that needs another plan scripts the call. The agent's TCP forward serves the
guest port the plan names:

| port | what listens there |
|---|---|
| 1 | nothing: the agent answers `Upstream` ConnectionRefused |
| 19 | a burst of BURST_SIZE bytes at once, then the end of its data; it reads on, sending nothing |
| 13 | an echo that resets the stream once RESET_AFTER bytes have come in |
| 17 | one answer (ANSWER), then it reads on, sending nothing, and keeps its side open |
| 14 | CUT_AFTER bytes, then, once the client has acknowledged them, it resets the stream |
| 15 | CUT_AFTER bytes, then, once the client has acknowledged them, it closes the whole session |
| 16 | TALK every TALK_EVERY seconds, unasked, while it reads the client's data; its side never ends |
| 20 | FLOOD_CHUNK bytes after FLOOD_CHUNK bytes, unasked and without a pause, while it reads the client's data; its side never ends |
| 18 | reads SLOW_RATE bytes a second behind a relay (see below); ends its side once it has read the client's end |
| any other | an echo that mirrors the end of the client's data |

Every service that reads notes what came: `received` (bytes, as they come), then at the
client's clean end `digest` (SHA-256 of them, hex) and `client_finished`, or `client_reset`.
The slow service's relay holds, as any relay does, what the machine's transport took (and
acknowledged) and the service has not read yet; the end of the client's session drops it,
and `received` then tells how much the service read.

The agent's UDP forward, by port:

| port | what it does |
|---|---|
| 2 | accepts the stream without a datagram flow |
| 3 | answers every datagram twice: on lane 1 first, then the echo on lane 0 |
| 4 | answers every datagram with an undecodable packet, then the echo |
| 5 | silence: takes datagrams and never answers |
| 6 | talks: a datagram (TALK) every TALK_EVERY seconds, unasked, and takes what comes |
| any other | a UDP echo |"""

from __future__ import annotations

import asyncio
import hashlib
import time
from typing import Any

from ..call import Call, ClientReset
from ..errors import PlatformError, not_ready
from ..guest import capability, check_capability
from . import operation

# The routing id every machine of the simulator has; any value of 31 bits serves.
ROUTING_ID = 7
CAPABILITY_LIFETIME_MS = 15 * 60 * 1000

REFUSED_PORT = 1
BURST_PORT = 19
BURST_SIZE = 40_000
RESET_PORT = 13
RESET_AFTER = 4096
ONCE_PORT = 17
ANSWER = b"ready\n"
CUT_RESET_PORT = 14
CUT_CLOSE_PORT = 15
CUT_AFTER = 1000
TALK_PORT = 16
TALK = bytes(range(64))
TALK_EVERY = 0.05
FLOOD_PORT = 20
FLOOD_CHUNK = 1 << 16
SLOW_PORT = 18
SLOW_RATE = 2 << 20  # what the slow service reads in a second
UDP_NO_FLOW_PORT = 2
UDP_OTHER_LANE_PORT = 3
UDP_GARBAGE_PORT = 4
UDP_SILENT_PORT = 5
UDP_TALK_PORT = 6
# Not a versioned packet: a codec version the client does not know.
UNDECODABLE = b"\x07garbage"


@operation("vm.connect_token")
async def connect_token(call: Call) -> dict[str, Any]:
    """The agent endpoint (the simulator's agent server), its certificate's fingerprint and
    a capability naming the machine and the audience."""
    agent = call.agent
    if agent is None:
        raise not_ready("no agent is listening")
    return {
        "endpoint": f"https://{agent.host}:{agent.port}/rpc",
        "jwt": capability(call.request["vm_id"], call.request["audience"]),
        "cert_fingerprint_sha256": bytes.fromhex(agent.fingerprint),
        "expires_at_ms": int(time.time() * 1000) + CAPABILITY_LIFETIME_MS,
        "bid": ROUTING_ID,
    }


@operation("vm.port_forward")
async def vm_port_forward(call: Call) -> dict[str, Any]:
    call.model.fleet.get(call.request["vm_id"])
    return {"plan": call.request}


@operation("vm.udp_port_forward")
async def vm_udp_port_forward(call: Call) -> dict[str, Any]:
    call.model.fleet.get(call.request["vm_id"])
    return {"plan": call.request}


@operation("port_forward")
async def port_forward(call: Call) -> None:
    """The guest port's service, by the table above. The echo sends every byte of the
    client's lane 0 back on the byte lane, and mirrors the end of the client's data; the
    payload "!reset" resets the stream instead, as a connection broken inside the machine
    would."""
    call.note("authorization", call.header("authorization"))
    call.note("client_version", call.header("x-ze-client-version"))
    check_capability(call.header("authorization"), call.request["vm_id"], "PortForward")
    port = call.request["port"]
    if port == REFUSED_PORT:
        raise PlatformError({"Upstream": {"kind": "ConnectionRefused",
                                          "message": f"connection refused: 127.0.0.1:{port}",
                                          "retryable": False, "trace_id": None}})
    await call.reply(None)
    if port in (CUT_RESET_PORT, CUT_CLOSE_PORT):
        await call.send_bytes(bytes(i % 251 for i in range(CUT_AFTER)))
        await call.acknowledged()  # the cut takes back none of it
        call.note("server_reset" if port == CUT_RESET_PORT else "server_closed", True)
        if port == CUT_RESET_PORT:
            call.reset(0)
        else:
            call.close_session()
        return
    if port == BURST_PORT:
        await call.send_bytes(bytes(i % 251 for i in range(BURST_SIZE)))
        call.finish()
        await _take(call)
        return
    if port == ONCE_PORT:
        await call.send_bytes(ANSWER)
        await _take(call)
        await call.hold()  # until the client stops reading, or the session ends
        return
    if port == SLOW_PORT:
        # Cancelled with the session: what the relay still holds is lost.
        await _take(call, _slowly())
        call.finish()
        return
    if port in (TALK_PORT, FLOOD_PORT):
        talk = asyncio.ensure_future(
            _talk(call, TALK, TALK_EVERY) if port == TALK_PORT else _talk(call, bytes(FLOOD_CHUNK), 0))
        try:
            await _take(call)
            await talk  # until the client stops reading, or the session ends
        finally:
            talk.cancel()
        return

    async def echo(payload: bytes, received: int) -> bool:
        if payload == b"!reset" or (port == RESET_PORT and received >= RESET_AFTER):
            call.note("server_reset", True)
            call.reset(0)
            return False
        await call.send_bytes(payload)
        return True

    await _take(call, echo)


async def _take(call: Call, each: Any = None) -> None:
    """Reads the client's data to its end, noting what came (see the table above); `each`
    gets every payload with the count so far, and stops the reading by answering False."""
    digest = hashlib.sha256()
    received = 0
    try:
        while (frame := await call.read_frame()) is not None:
            _, payload = frame
            received += len(payload)
            digest.update(payload)
            call.note("received", received)
            if each is not None and not await each(payload, received):
                return
    except ClientReset as exc:
        call.note("client_reset", exc.code)
        raise
    call.note("digest", digest.hexdigest())
    call.note("client_finished", True)


def _slowly() -> Any:
    """An `each` for _take that reads at SLOW_RATE from the first payload on."""
    start: float | None = None

    async def pace(payload: bytes, received: int) -> bool:
        nonlocal start
        now = time.monotonic()
        if start is None:
            start = now - len(payload) / SLOW_RATE
        wait = start + received / SLOW_RATE - now
        if wait > 0:
            await asyncio.sleep(wait)
        return True

    return pace


async def _talk(call: Call, chunk: bytes, every: float) -> None:
    """`chunk` on the byte lane every `every` seconds (as fast as the client takes it, for 0)
    for as long as anything can go, noting how many bytes went (`sent`)."""
    sent = 0
    while not call.send_closed:
        await call.send_bytes(chunk)
        sent += len(chunk)
        call.note("sent", sent)
        await asyncio.sleep(every)


def _wants_flow(request: Any) -> bool:
    return request is None or request.get("port") != UDP_NO_FLOW_PORT


@operation("udp_port_forward", datagram_flow=_wants_flow)
async def udp_port_forward(call: Call) -> None:
    check_capability(call.header("authorization"), call.request["vm_id"], "UdpPortForward")
    await call.reply(None)
    # The forward lasts as long as its stream: the client finishes its send half right after
    # the open, so only its STOP_SENDING (sent when the forward is closed, or the end of the
    # session) ends the forward.
    call.note("flow_id", call.flow_id)
    call.note("received", 0)
    echo = asyncio.ensure_future(_echo(call, (call.request or {}).get("port")))
    try:
        await call.stopped()
        call.note("ended", True)
    finally:
        echo.cancel()


async def _echo(call: Call, port: int | None) -> None:
    if call.flow_id is None:
        return
    talk = asyncio.ensure_future(_talk_datagrams(call)) if port == UDP_TALK_PORT else None
    received = 0
    try:
        while True:
            lane, payload = await call.datagrams.get()
            received += 1
            call.note("received", received)
            call.note("last_size", len(payload))
            if port in (UDP_SILENT_PORT, UDP_TALK_PORT):
                continue
            if port == UDP_OTHER_LANE_PORT:
                call.send_datagram(1, payload)
            if port == UDP_GARBAGE_PORT:
                call.send_datagram(0, UNDECODABLE)
            call.send_datagram(lane, payload)
    finally:
        if talk is not None:
            talk.cancel()


async def _talk_datagrams(call: Call) -> None:
    """A datagram of TALK on lane 0 every TALK_EVERY seconds until the call ends, noting how
    many went (`sent`)."""
    sent = 0
    while not call.send_closed:
        call.send_datagram(0, TALK)
        sent += 1
        call.note("sent", sent)
        await asyncio.sleep(TALK_EVERY)
