"""Test-only streams ("test.*") that exercise what the real streaming operations share,
laid out as those operations are (items on lane 0, the reply on lane 1) and served on both
endpoints.

Handlers that write a lot wait for flow control after each frame: a client that stops
reading then holds them back, and their notes (`written`) show how far they got.
"""

from __future__ import annotations

from typing import Any

from ..call import Call, ClientReset, Lanes
from . import operation

# The test streams borrow real message types, so that both sides already know them.
READ_REQUEST = "ze_rpc::ops::vm::fs::read_stream::Request"
READ_SUCCESS = "ze_rpc::ops::vm::fs::read_stream::Success"
LOG_YIELD = "ze_rpc::ops::vm::logs_stream::Yield"
TYPES = {"request": READ_REQUEST, "reply": READ_SUCCESS, "items": LOG_YIELD}


@operation("test.yield_stream", **TYPES, lanes=Lanes(reply=1, items=0))
async def yield_stream(call: Call) -> dict[str, Any]:
    """`offset` items of `length` bytes each, item i filled with the byte i % 256, then the
    reply with the total."""
    count = call.request["offset"]
    size = call.request["length"] or 0
    call.note("written", 0)
    for i in range(count):
        await call.yield_({"data": bytes([i % 256]) * size})
        call.note("written", i + 1)
    return {"bytes_read": count * size}


@operation("test.ingress_echo", **TYPES, lanes=Lanes(reply=1, items=0, ingress=2))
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
            await call.yield_({"data": bytes([lane]) + payload})
            total += len(payload)
            frames += 1
            call.note("frames", frames)
    except ClientReset as exc:
        call.note("reset", exc.code)
        raise
    call.note("finished", True)
    return {"bytes_read": total}
