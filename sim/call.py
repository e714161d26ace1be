"""One accepted call as a handler sees it: its request, the model, and what it may do on its
stream (reply, yield, send bytes, hold, reset, read the client's frames).

Handlers import this module and the model, never the server or the RPC session: the session
hands each call an `CallIO` that does the stream and session work.
"""

from __future__ import annotations

import asyncio
import struct
import time
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Protocol

from .errors import PlatformError
from .faults import Fault

__all__ = ["Call", "CallIO", "ClientReset", "Lanes", "PlatformError"]

if TYPE_CHECKING:
    from .codec import Codec
    from .model import Model
    from .state import AgentInfo

TRACE_EVENT = "rpc_wire::TraceEvent"
TRACE_LANE = 255
FLOW_QUEUE = 32


@dataclass(frozen=True)
class Lanes:
    """Which server-to-client lane carries what, fixed per operation; None where the
    operation has no such lane."""

    reply: int | None = 0  # None for operations that never reply
    items: int | None = None  # progress, yields, status events, shell server events
    bytes: int | None = None  # raw byte chunks
    preflight: int | None = None  # a first result before the reply (file writes)
    ingress: int = 0  # client-to-server lanes

    @classmethod
    def from_json(cls, doc: dict[str, Any] | None) -> Lanes:
        """The `lanes` object of an operation in the schema dump."""
        if doc is None:
            return cls()
        return cls(reply=doc.get("reply"), items=doc.get("items"), bytes=doc.get("bytes"),
                   preflight=doc.get("preflight"), ingress=doc.get("ingress", 0))


class ClientReset(Exception):
    """The client reset its side of the stream: the data it sent is not all there is."""

    def __init__(self, code: int):
        super().__init__(f"client reset its stream with code {code:#x}")
        self.code = code


class CallIO(Protocol):
    """What the RPC session does for a call on its stream and session."""

    def write(self, data: bytes) -> None: ...
    async def drain(self) -> None: ...
    async def acknowledged(self) -> None: ...  # every byte written reached the client
    def reset(self, code: int) -> None: ...  # RESET_STREAM + STOP_SENDING, WebTransport code
    def stop(self, code: int) -> None: ...  # STOP_SENDING alone, WebTransport code
    def finish(self) -> None: ...
    def close_session(self, code: int | None = None, reason: bytes = b"",
                      connection: bool = False) -> None: ...
    def drain_session(self) -> None: ...
    async def read_frame(self) -> tuple[int, bytes] | None: ...
    async def stopped(self) -> None: ...  # the client's STOP_SENDING
    def send_datagram(self, data: bytes) -> bool: ...
    @property
    def send_closed(self) -> bool: ...


def lane_frame(lane: int, payload: bytes) -> bytes:
    return struct.pack("<IB", len(payload) + 1, lane) + payload


class Call:
    """One accepted call. Replies go out once, through whatever fault the call has."""

    def __init__(self, io: CallIO, codec: Codec, *, op: str, attempt: int, endpoint: str,
                 headers: list[tuple[str, str]], request: Any, model: Model,
                 agent: AgentInfo | None, lanes: Lanes, reply_type: str | None,
                 item_type: str | None, fault: Fault | None = None, notes: dict[str, Any] | None = None):
        self.op = op
        self.attempt = attempt
        self.endpoint = endpoint
        self.headers = headers
        self.request = request
        self.model = model
        self.agent = agent
        self.lanes = lanes
        self.reply_type = reply_type
        self.item_type = item_type
        self.fault = fault
        self.replied = False
        self.ended = False  # nothing more may be written: reset, FIN or session closed
        self.flow_id: int | None = None
        self.datagrams: asyncio.Queue[tuple[int, bytes]] = asyncio.Queue(FLOW_QUEUE)
        self._io = io
        self._codec = codec
        self._notes = notes if notes is not None else {}

    # -- what the client sent --

    def header(self, name: str) -> str | None:
        return next((v for k, v in self.headers if k == name.lower()), None)

    async def read_frame(self) -> tuple[int, bytes] | None:
        """The client's next lane frame; None at the clean end of its data (its FIN between
        frames). Raises ClientReset when it reset the stream instead."""
        return await self._io.read_frame()

    def decode(self, type_name: str, payload: bytes) -> Any:
        """A payload the client sent on one of its lanes, as `type_name`."""
        return self._codec.decode(type_name, payload)

    async def stopped(self) -> None:
        """Returns once the client has asked the call to stop sending (STOP_SENDING)."""
        await self._io.stopped()

    @property
    def send_closed(self) -> bool:
        """Whether nothing more can go to the client: our FIN or reset sent, its
        STOP_SENDING received, or the session over."""
        return self.ended or self._io.send_closed

    def decode(self, type_name: str, payload: bytes) -> Any:
        """A versioned message the client sent in a frame, in the codec's JSON form."""
        return self._codec.decode(type_name, payload)

    def note(self, key: str, value: Any) -> None:
        """Records what the call saw, for tests to read back through the control channel."""
        self._notes[key] = value

    # -- answering --

    async def reply(self, value: Any = None, *, error: Any = None, encoded: bytes | None = None) -> None:
        """The reply frame (a success, or the platform's `error`), once. `encoded` is the
        success `value` already encoded, when the caller has it."""
        if self.replied:
            raise RuntimeError(f"{self.op} replied twice")
        self.replied = True
        fault = self.fault if self.fault is not None and self.fault.at("reply") else None
        if fault is not None and await self.apply_fault(fault):
            return
        if fault is not None and fault.kind == "error":
            error = fault["error"]
        if encoded is not None and error is None:
            payload = encoded
        else:
            payload = self._codec.encode_result(self.reply_type, value, error,
                                                is_error=error is not None)
        lane = self.lanes.reply if self.lanes.reply is not None else 0
        if fault is not None and fault.kind == "unknown_lane":
            self.send(fault["lane"], payload)
        self.send(lane, payload)
        if fault is not None and fault.kind == "double_reply":
            self.send(lane, payload)

    async def fail(self, error: Any) -> None:
        """Replies with the platform's error."""
        await self.reply(error=error)

    async def yield_(self, item: Any) -> None:
        """One streamed item on the operation's item lane, then waits while the client's
        flow control holds the stream back."""
        self._need(self.item_type is not None and self.lanes.items is not None, "items")
        assert self.item_type is not None and self.lanes.items is not None
        self.send(self.lanes.items, self._codec.encode(self.item_type, item))
        await self.drain()

    async def preflight(self, value: Any = None, *, error: Any = None) -> None:
        """The first result of an operation that has one (the chunks a file write must
        send), on its preflight lane: a success `value` or the platform's `error`."""
        self._need(self.item_type is not None and self.lanes.preflight is not None, "preflight")
        assert self.item_type is not None and self.lanes.preflight is not None
        self.send(self.lanes.preflight,
                  self._codec.encode_result(self.item_type, value, error, is_error=error is not None))
        await self.drain()

    async def send_bytes(self, data: bytes) -> None:
        """A chunk on the operation's byte lane."""
        self._need(self.lanes.bytes is not None, "bytes")
        assert self.lanes.bytes is not None
        self.send(self.lanes.bytes, bytes(data))
        await self.drain()

    def send(self, lane: int, payload: bytes) -> None:
        """A lane frame as it is: any lane, any bytes."""
        if not self.ended:
            self._io.write(lane_frame(lane, payload))

    def write_raw(self, data: bytes) -> None:
        """Bytes on the stream outside the lane framing."""
        if not self.ended:
            self._io.write(data)

    def trace(self, event: Any) -> None:
        """A server trace event on lane 255."""
        self.send(TRACE_LANE, self._codec.encode(TRACE_EVENT, event))

    async def drain(self) -> None:
        await self._io.drain()

    async def acknowledged(self) -> None:
        """Returns once the client has acknowledged all the call has sent: a reset or a
        session's close after it leaves the client every byte before it."""
        await self._io.acknowledged()

    def send_datagram(self, lane: int, payload: bytes) -> bool:
        assert self.flow_id is not None, "the operation has no datagram flow"
        return self._io.send_datagram(struct.pack("<IB", self.flow_id, lane) + payload)

    # -- ending --

    def reset(self, code: int = 0) -> None:
        """Resets the stream (both directions) with WebTransport application error `code`."""
        self.ended = True
        self._io.reset(code)

    def stop_input(self, code: int = 0) -> None:
        """Asks the client to stop sending (STOP_SENDING, WebTransport application error
        `code`): its data is read no more, and the call's own side goes on."""
        self._io.stop(code)

    def finish(self) -> None:
        """Ends the stream (FIN) now."""
        self.ended = True
        self._io.finish()

    def close_session(self, code: int | None = None, reason: bytes = b"",
                      connection: bool = False) -> None:
        """Ends the whole WebTransport session: with a `code`, a CLOSE capsule of that code
        and `reason` comes first; with `connection`, the QUIC connection closes instead, with
        application error `code` and the reason phrase `reason`."""
        self.ended = True
        self._io.close_session(code, reason, connection)

    async def hold(self, seconds: float | None = None, *, heartbeat: float | None = None,
                   beat: Any = None) -> None:
        """Waits `seconds` (None: until the client or the session ends the call). With
        `heartbeat`, sends something every that many seconds meanwhile: the item `beat` on
        the item lane, or a server trace event when `beat` is None."""
        deadline = None if seconds is None else time.monotonic() + seconds
        while not self.ended and not self._io.send_closed:
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                return
            wait = left if heartbeat is None else heartbeat if left is None else min(left, heartbeat)
            if wait is None:
                await self._io.stopped()
                return
            await asyncio.sleep(wait)
            if heartbeat is not None and (deadline is None or time.monotonic() < deadline):
                if beat is None:
                    self.trace({"SpanEntered": {"id": 0}})
                else:
                    await self.yield_(beat)

    async def apply_fault(self, fault: Fault) -> bool:
        """Runs a fault that acts on the stream or the session; True when nothing more may
        be written for the call."""
        if fault.kind == "delay":
            await asyncio.sleep(fault["seconds"])
            # Whether the client gave the call up while it waited.
            self.note("client_stopped", self._io.send_closed)
            return False
        if fault.kind == "raw":
            self.write_raw(bytes.fromhex(fault["hex"]))
            return False
        if fault.kind == "hold":
            # Until the client stops reading (noted), or the session ends and cancels
            # the call.
            await self._io.stopped()
            self.note("client_stopped", True)
            self.ended = True
            return True
        if fault.kind == "trickle":
            await self.hold(heartbeat=fault["seconds"])
            self.note("client_stopped", self._io.send_closed)
            self.ended = True
            return True
        if fault.kind == "reset":
            self.reset(fault["code"])
            return True
        if fault.kind == "end_before_reply":
            self.finish()
            return True
        if fault.kind == "close_session":
            self.close_session()
            return True
        if fault.kind == "drain_session":
            self._io.drain_session()
            return False
        return False

    def _need(self, ok: bool, lane: str) -> None:
        if not ok:
            raise RuntimeError(f"{self.op} has no {lane} lane")
