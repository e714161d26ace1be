"""Streams in both directions: the TCP forward, served as an echo, and two test-only
streams ("test.*") that exercise what the real streaming operations share, laid out as
those operations are (items on lane 0, the reply on lane 1).

Handlers that write a lot drain after each frame: a client that stops reading then holds
them back through flow control, and their notes (`written`) show how far they got.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from ..rpc import ClientReset
from ..server import wt_error_code
from . import operation

if TYPE_CHECKING:
    from ..rpc import Call

# The test streams borrow real message types, so that both sides already know them.
READ_REQUEST = "ze_rpc::ops::vm::fs::read_stream::Request"
READ_SUCCESS = "ze_rpc::ops::vm::fs::read_stream::Success"
LOG_YIELD = "ze_rpc::ops::vm::logs_stream::Yield"


@operation("test.yield_stream", request=READ_REQUEST, reply=READ_SUCCESS, items=LOG_YIELD)
async def yield_stream(call: Call) -> dict[str, Any]:
    """`offset` items of `length` bytes each, item i filled with the byte i % 256, then the
    reply with the total."""
    count = call.request["offset"]
    size = call.request["length"] or 0
    call.note("written", 0)
    for i in range(count):
        call.send_item({"data": bytes([i % 256]) * size})
        await call.stream.drain()
        call.note("written", i + 1)
    return {"bytes_read": count * size}


@operation("test.ingress_echo", request=READ_REQUEST, reply=READ_SUCCESS, items=LOG_YIELD)
async def ingress_echo(call: Call) -> dict[str, Any]:
    """Each client frame comes back as an item: its lane byte, then its payload. The reply,
    at the clean end of the client's data, counts the payload bytes. A payload "!fail"
    answers with a frame on lane 7, which no call takes."""
    total = 0
    frames = 0
    try:
        while (frame := await call.read_frame()) is not None:
            lane, payload = frame
            if payload == b"!fail":
                call.send(7, b"")
                continue
            call.send_item({"data": bytes([lane]) + payload})
            await call.stream.drain()
            total += len(payload)
            frames += 1
            call.note("frames", frames)
    except ClientReset as exc:
        call.note("reset", exc.code)
        raise
    call.note("finished", True)
    return {"bytes_read": total}


@operation("port_forward")
async def port_forward(call: Call) -> None:
    """A forward to a TCP echo service: the reply at once, then every byte of the client's
    lane 0 back on lane 1, and the end of the client's data mirrored. The payload "!reset"
    resets the stream instead, as a connection broken inside the machine would."""
    call.note("authorization", call.header("authorization"))
    call.note("client_version", call.header("x-ze-client-version"))
    await call.reply(None)
    assert call.lanes.bytes is not None
    try:
        while (frame := await call.read_frame()) is not None:
            _, payload = frame
            if payload == b"!reset":
                call.note("server_reset", True)
                call.stream.reset(wt_error_code(0))
                call.stream.stop(wt_error_code(0))
                return
            call.send(call.lanes.bytes, payload)
            await call.stream.drain()
    except ClientReset as exc:
        call.note("client_reset", exc.code)
        raise
    call.note("client_finished", True)
