"""Guest access: the capability that lets a client reach a machine's agent, and the agent's
forwards. The forwards are served as echoes: the TCP forward as a TCP echo service inside
the machine would answer, the UDP forward as a UDP echo would."""

from __future__ import annotations

import asyncio
import time
from typing import Any

from ..call import Call, ClientReset
from ..errors import not_ready
from ..guest import capability
from . import operation

# The routing id every machine of the simulator has; any value of 31 bits serves.
ROUTING_ID = 7
CAPABILITY_LIFETIME_MS = 15 * 60 * 1000


@operation("vm.connect_token")
async def connect_token(call: Call) -> dict[str, Any]:
    """The agent endpoint (the simulator's agent server), its certificate's fingerprint and
    a capability naming the machine and the audience."""
    agent = call.agent
    if agent is None:
        raise not_ready("no agent is listening")
    return {
        "endpoint": f"https://{agent.host}:{agent.port}/rpc",
        "jwt": capability(call.request["vm_id"]),
        "cert_fingerprint_sha256": bytes.fromhex(agent.fingerprint),
        "expires_at_ms": int(time.time() * 1000) + CAPABILITY_LIFETIME_MS,
        "bid": ROUTING_ID,
    }


@operation("port_forward")
async def port_forward(call: Call) -> None:
    """The reply at once, then every byte of the client's lane 0 back on the byte lane, and
    the end of the client's data mirrored. The payload "!reset" resets the stream instead,
    as a connection broken inside the machine would."""
    call.note("authorization", call.header("authorization"))
    call.note("client_version", call.header("x-ze-client-version"))
    await call.reply(None)
    try:
        while (frame := await call.read_frame()) is not None:
            _, payload = frame
            if payload == b"!reset":
                call.note("server_reset", True)
                call.reset(0)
                return
            await call.send_bytes(payload)
    except ClientReset as exc:
        call.note("client_reset", exc.code)
        raise
    call.note("client_finished", True)


@operation("udp_port_forward", datagram_flow=True)
async def udp_port_forward(call: Call) -> None:
    await call.reply(None)
    # The forward lasts as long as its stream: the client finishes its send half right after
    # the open, so only its STOP_SENDING (sent when the forward is closed, or the end of the
    # session) ends the forward.
    call.note("flow_id", call.flow_id)
    echo = asyncio.ensure_future(_echo(call))
    try:
        await call.stopped()
        call.note("ended", True)
    finally:
        echo.cancel()


async def _echo(call: Call) -> None:
    while True:
        lane, payload = await call.datagrams.get()
        call.send_datagram(lane, payload)
