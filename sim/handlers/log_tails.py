"""Following a machine's log capture live: "vm.logs_stream" sends every recorded chunk of
the capture, then each one appended (`guest` command, "append_log") as it comes, and ends
when the capture is ended ("end_log") with the reply."""

from __future__ import annotations

import asyncio
from typing import Any

from ..call import Call
from ..guest import LogCapture
from . import operation


async def _feed(call: Call, capture: LogCapture) -> None:
    async for chunk in capture.follow():
        await call.yield_({"data": chunk})


@operation("vm.logs_stream")
async def logs_stream(call: Call) -> dict[str, Any] | None:
    guest = call.model.fleet.get(call.request["vm_id"]).guest
    stream = call.request["stream"]
    call.note("stream", stream)
    feed = asyncio.ensure_future(_feed(call, guest.capture(stream)))
    stopped = asyncio.ensure_future(call.stopped())
    try:
        await asyncio.wait({feed, stopped}, return_when=asyncio.FIRST_COMPLETED)
    finally:
        stopped.cancel()
    if not feed.done():
        # The client stopped following: nothing more goes out.
        feed.cancel()
        call.note("client_stopped", True)
        call.reset(0)
        return None
    feed.result()
    return {}
