"""Datagram flows. The UDP forward is served as an echo: each datagram of its flow goes
back unchanged, which is what a forward to a UDP echo service inside a machine does."""

from __future__ import annotations

import asyncio
from typing import TYPE_CHECKING

from . import operation

if TYPE_CHECKING:
    from ..rpc import Call


@operation("udp_port_forward", datagram_flow=True)
async def udp_port_forward(call: Call) -> None:
    await call.reply(None)
    # The forward lasts as long as its stream: the client finishes its send half right after
    # the open, so only its STOP_SENDING (sent when the forward is closed, or the end of the
    # session) ends the forward.
    call.note("flow_id", call.flow_id)
    echo = asyncio.ensure_future(_echo(call))
    try:
        await call.stream.stopped.wait()
        call.note("ended", True)
    finally:
        echo.cancel()


async def _echo(call: Call) -> None:
    while True:
        lane, payload = await call.datagrams.get()
        call.send_datagram(lane, payload)
