"""Calls to the simulator by hand, with aioquic as the client: the open, the client's frames,
and the codec of the newest schema dump to build requests and read replies."""

from __future__ import annotations

import asyncio
import struct
from contextlib import AsyncExitStack
from typing import Any

from wt_client import ClientStream, WtClient, read_framed, read_lane_frames, wt_connect

from sim.codec import Codec
from sim.rpc import OPEN_MESSAGE, OPEN_RESPONSE
from sim.schema import load_schema

codec = Codec(load_schema()[0])
EMPTY_REQUEST = bytes.fromhex("0200000000")


def frame(lane: int, payload: bytes) -> bytes:
    return struct.pack("<IB", len(payload) + 1, lane) + payload


async def open_call(stack: AsyncExitStack, sim: Any, op: str, request_type: str | None = None,
                    request: Any = None, frames: tuple[tuple[int, bytes], ...] = (),
                    end: bool = True, agent: bool = False,
                    headers: tuple[tuple[str, str], ...] = ()
                    ) -> tuple[WtClient, ClientStream, dict[str, Any]]:
    """Opens `op` on a new connection (with `request` encoded as `request_type`, or as it is
    without one), writes `frames` after the open message (then, with
    `end`, its FIN); returns the client, the stream and the decoded open response."""
    port, ca = (sim.agent_port, sim.agent_ca_file) if agent else (sim.port, sim.ca_file)
    client = await stack.enter_async_context(wt_connect(sim.host, port, ca))
    session = await client.open_session(f"{sim.host}:{port}", "/rpc")
    if request_type is not None:
        body = codec.encode(request_type, request)
    else:  # the body as it is
        body = request if request is not None else EMPTY_REQUEST
    message = codec.encode(OPEN_MESSAGE, {
        "kind": "Rpc", "method": op, "body": body,
        "headers": [{"name": k, "value": v} for k, v in headers]})
    stream = client.open_stream(session)
    stream.write(struct.pack("<I", len(message)) + message
                 + b"".join(frame(*f) for f in frames), end=end)
    response = codec.decode(OPEN_RESPONSE, await asyncio.wait_for(read_framed(stream), 5))
    return client, stream, response


async def capability_header(sim: Any, vm_id: Any, audience: Any) -> tuple[tuple[str, str], ...]:
    """The Authorization header of an agent call, as the client builds it: a capability
    minted by the platform's "vm.connect_token" for `vm_id` and `audience`, as a bearer."""
    async with AsyncExitStack() as stack:
        _, stream, response = await open_call(
            stack, sim, "vm.connect_token", "ze_rpc::ops::vm::connect_token::Request",
            {"vm_id": vm_id, "audience": audience, "kind": "Standard"})
        assert response["accepted"], response
        frames = [f for f in await asyncio.wait_for(read_lane_frames(stream), 5) if f[0] != 255]
    status, token = codec.decode_result("ze_rpc::ops::vm::connect_token::Success", frames[0][1])
    assert status == "Ok", token
    return (("authorization", f"Bearer {token['jwt']}"),)
