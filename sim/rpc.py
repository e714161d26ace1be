"""The platform RPC session at "/rpc": one call per bidirectional stream.

A call opens with a framed stream-open message (u32 length, version byte, the message) and
is answered with a framed open response that accepts or rejects it. After an accepted open,
the server writes lane frames (u32 length N, the lane byte, N - 1 payload bytes): the reply,
data of streaming operations and trace events on lane 255. Datagram flows ride on the
session's datagrams as u32 flow id, lane byte and payload.

Each endpoint answers only its own operations: an agent operation opened on the platform
endpoint, or a platform operation on the agent's, is refused as unauthenticated.
"""

from __future__ import annotations

import asyncio
import functools
import logging
import struct
from typing import Any

from .call import TRACE_EVENT, TRACE_LANE, Call, ClientReset, PlatformError, lane_frame
from .codec import CodecError, DecodeError, jsonable
from .handlers import Handler
from .script import Script
from .server import Session, StreamResetError, WtStream, wt_error_code
from .state import SimState

log = logging.getLogger("sim.rpc")

_WIRE = "rpc_transport::streaming::wire::"
OPEN_MESSAGE = _WIRE + "StreamOpenMessage"
OPEN_RESPONSE = _WIRE + "OpenResponse"
# Bounds what one client can make the simulator buffer before it has decided anything.
MAX_OPEN_MESSAGE = 64 << 20

__all__ = ["OPEN_MESSAGE", "OPEN_RESPONSE", "TRACE_EVENT", "TRACE_LANE", "RpcSession", "framed",
           "lane_frame"]


def framed(payload: bytes) -> bytes:
    return struct.pack("<I", len(payload)) + payload


class _StreamIO:
    """A call's stream and session, as `Call` uses them."""

    def __init__(self, session: RpcSession, stream: WtStream):
        self._session = session
        self._stream = stream

    @property
    def send_closed(self) -> bool:
        return self._stream.send_closed

    def write(self, data: bytes) -> None:
        self._stream.write(data)

    async def drain(self) -> None:
        await self._stream.drain()

    async def acknowledged(self) -> None:
        await self._stream.acknowledged()

    def reset(self, code: int) -> None:
        self._stream.reset(wt_error_code(code))
        self._stream.stop(wt_error_code(code))

    def stop(self, code: int) -> None:
        self._stream.stop(wt_error_code(code))

    def finish(self) -> None:
        self._stream.finish()

    def close_session(self, code: int | None = None, reason: bytes = b"",
                      connection: bool = False) -> None:
        if connection:
            self._session.conn.close_connection(code or 0, reason)
        else:
            self._session.close(code, reason)

    def drain_session(self) -> None:
        self._session.drain()

    async def stopped(self) -> None:
        await self._stream.stopped.wait()

    def send_datagram(self, data: bytes) -> bool:
        return self._session.send_datagram(data)

    async def read_frame(self) -> tuple[int, bytes] | None:
        try:
            header = await self._stream.read_exactly(4)
        except asyncio.IncompleteReadError as exc:
            if exc.partial:
                raise ClientReset(-1) from exc  # a FIN inside a frame is no clean end
            return None
        except StreamResetError as exc:
            raise ClientReset(exc.code) from exc
        size = int.from_bytes(header, "little")
        if size == 0:
            return None
        try:
            body = await self._stream.read_exactly(size)
        except asyncio.IncompleteReadError as exc:
            raise ClientReset(-1) from exc
        except StreamResetError as exc:
            raise ClientReset(exc.code) from exc
        return body[0], body[1:]


def parse_datagram(data: bytes) -> tuple[int, int, bytes] | None:
    """(flow id, lane, payload), or None for a datagram too short to carry a flow."""
    if len(data) <= 4:
        return None
    return int.from_bytes(data[:4], "little"), data[4], data[5:]


class RpcSession(Session):
    def __init__(self, state: SimState, endpoint: str, *args: Any):
        super().__init__(*args)
        self.state = state
        self.endpoint = endpoint
        self.flows: dict[int, Call] = {}
        self._next_flow = 1
        self._close_on_stream: tuple[int, bytes] | None = None

    def accepted(self) -> None:
        if not self.state.session_ends:
            return
        end = self.state.session_ends.pop(0)
        if end == "drain":
            # Sent right behind the accepting response: the client can open no stream.
            self.drain()
        else:
            _, code, reason = end
            self._close_on_stream = (code, reason.encode())

    def stream_opened(self, stream: WtStream) -> None:
        if self._close_on_stream is not None:
            # The session ends before its first call is read.
            self.close(*self._close_on_stream)
            return
        self.spawn(self._serve(stream))

    def datagram_received(self, data: bytes) -> None:
        parsed = parse_datagram(data)
        if parsed is None:
            log.debug("dropping malformed datagram of %d bytes", len(data))
            return
        flow_id, lane, payload = parsed
        call = self.flows.get(flow_id)
        if call is None:
            log.debug("dropping datagram for unknown flow %d", flow_id)
            return
        try:
            call.datagrams.put_nowait((lane, payload))
        except asyncio.QueueFull:
            log.debug("dropping datagram for flow %d: queue full", flow_id)

    async def _serve(self, stream: WtStream) -> None:
        try:
            await self._call(stream)
        except (asyncio.IncompleteReadError, StreamResetError):
            pass  # the client gave up on the call; nothing is owed to it
        except ClientReset:
            # The client abandoned data it was sending: the call cannot complete.
            if not stream.held_open:
                stream.reset(wt_error_code(0))

    async def _call(self, stream: WtStream) -> None:
        size = int.from_bytes(await stream.read_exactly(4), "little")
        if size > MAX_OPEN_MESSAGE:
            stream.reset(wt_error_code(0))
            return
        state = self.state
        codec = state.codec
        try:
            message = codec.decode(OPEN_MESSAGE, await stream.read_exactly(size))
        except DecodeError as exc:
            self._reject(stream, detail=f"malformed stream open message: {exc}")
            return
        op = message["method"]
        headers = [(h["name"].lower(), h["value"]) for h in message["headers"]]
        handler = state.handlers.get(op)
        request_type = self._request_type(op, handler)
        request, request_error = self._decode_request(request_type, message["body"])
        attempt, fault, script = state.plan.next_call(op)
        entry = state.log.record(
            endpoint=self.endpoint, op=op, attempt=attempt, headers=[list(h) for h in headers],
            request=jsonable(request), request_error=request_error, body=message["body"].hex(),
            slots=codec.slots(request_type, message["body"]) if request_type else None,
            fault=fault.to_json() if fault else None, scripted=script is not None,
        )
        entry["notes"] = notes = {}
        # Live: how the client ended the call's stream and its session, as it does.
        entry["stream"], entry["session"] = stream.events, self.events
        info = state.operation(op)
        call = Call(
            _StreamIO(self, stream), codec, op=op, attempt=attempt, endpoint=self.endpoint,
            headers=headers, request=request, model=state.model, agent=state.agent,
            lanes=state.lanes(op),
            reply_type=handler.reply if handler is not None and handler.reply else
            (info.reply if info is not None else None),
            item_type=handler.items if handler is not None and handler.items else
            (info.yield_type if info is not None else None),
            fault=fault, notes=notes)

        if fault is not None and fault.kind == "stall":
            # From here on: a client that sent half a window right behind its open message
            # may have had one raise already.
            stream.stall(lambda: call.note("stalled", True))
            state.credit[entry["seq"]] = functools.partial(_credit, stream, call)
            self.spawn(_let_go(stream, call))
        if fault is not None and fault.at("open") and await call.apply_fault(fault):
            return
        if fault is not None and fault.kind == "reject":
            self._reject(stream, detail=fault["detail"], retryable=fault["retryable"],
                         reason=fault["reason"], denied=fault["denied"],
                         unsupported_method=fault["unsupported_method"])
            return
        if handler is None and script is None:
            self._reject(stream, detail=f"unsupported method: {op}", unsupported_method=op)
            return
        target = state.target(op)
        if target is not None and target != self.endpoint:
            self._reject(stream, denied="Unauthenticated",
                         detail=f"Unauthorized: {op} is served by the {target} endpoint, "
                                f"not the {self.endpoint} endpoint")
            return

        accept: dict[str, Any] = {"accepted": True}
        wants_flow = handler is not None and handler.datagram_flow
        if callable(wants_flow):
            wants_flow = wants_flow(request)
        if wants_flow:
            call.flow_id = self._next_flow
            self._next_flow += 1
            self.flows[call.flow_id] = call
            accept["datagram_flow_id"] = call.flow_id
        try:
            stream.write(framed(codec.encode(OPEN_RESPONSE, accept)))
            call.trace({"Begin": {"trace_id": state.next_trace_id()}})
            if script is not None:
                await script.run(call)
            else:
                assert handler is not None
                await self._run(handler, call, request_error)
            if call.ended:
                return
            if fault is not None and fault.at("end") and await call.apply_fault(fault):
                return
            stream.finish()
        finally:
            if call.flow_id is not None:
                self.flows.pop(call.flow_id, None)

    async def _run(self, handler: Handler, call: Call, request_error: str | None) -> None:
        if request_error is not None:
            await call.fail({"InvalidRequest": {"message": request_error}})
            return
        try:
            value = await handler.fn(call)
        except PlatformError as exc:
            if not call.replied and not call.ended:
                await call.fail(exc.error)
            return
        if not call.replied and not call.ended and call.lanes.reply is not None:
            await call.reply(value)

    def _request_type(self, op: str, handler: Handler | None) -> str | None:
        if handler is not None and handler.request is not None:
            return handler.request
        info = self.state.operation(op)
        return info.request if info is not None else None

    def _decode_request(self, request_type: str | None, body: bytes) -> tuple[Any, str | None]:
        if request_type is None:
            return None, None
        try:
            return self.state.codec.decode(request_type, body), None
        except CodecError as exc:
            return None, f"request decode failed: {exc}"

    def _reject(self, stream: WtStream, *, detail: str | None, retryable: bool = False,
                reason: Any = "Generic", denied: Any = None,
                unsupported_method: str | None = None) -> None:
        rejection: dict[str, Any] = {"reason": reason, "retryable": retryable}
        if unsupported_method is not None:
            rejection["unsupported_method"] = unsupported_method
        if denied is not None:
            rejection["denied"] = denied
        response: dict[str, Any] = {"accepted": False, "rejection": rejection}
        if detail is not None:
            response["detail"] = detail
        stream.write(framed(self.state.codec.encode(OPEN_RESPONSE, response)), end=True)


def _credit(stream: WtStream, call: Call, stalled: bool, stop: int | None = None) -> None:
    """Stalls a stalled call's stream again, from the window it has now (noting `stalled`
    anew once the client has used it up), or grants it credit as usual; with `stop`, also
    stops reading the client's data (STOP_SENDING with that code) and leaves the call's
    own side open, whatever the client does with its own."""
    call.note("stalled", False)
    if stalled:
        stream.stall(lambda: call.note("stalled", True))
    else:
        stream.unstall()
    if stop is not None:
        stream.held_open = True
        call.stop_input(stop)


async def _let_go(stream: WtStream, call: Call) -> None:
    """Notes how the client lets a stalled stream go, whatever its handler is waiting for:
    `client_reset` (the code of its RESET_STREAM: what it could not send is dropped) and
    `client_stopped` (its STOP_SENDING)."""
    reset = asyncio.ensure_future(stream.peer_reset.wait())
    stopped = asyncio.ensure_future(stream.stopped.wait())
    try:
        await asyncio.wait({reset, stopped}, return_when=asyncio.FIRST_COMPLETED)
    finally:
        reset.cancel()
        stopped.cancel()
    if stream.reset_code is not None:
        call.note("client_reset", stream.reset_code)
    if stream.stop_code is not None:
        call.note("client_stopped", True)


def check_script(state: SimState, op: str, script: Script) -> None:
    """Refuses, when it is set, a script whose values the operation cannot carry."""
    handler = state.handlers.get(op)
    info = state.operation(op)
    codec = state.codec
    reply = handler.reply if handler is not None and handler.reply else (info.reply if info else None)
    items = handler.items if handler is not None and handler.items else (info.yield_type if info else None)
    if handler is None and info is None:
        raise ValueError(f"{op!r} is neither in the schema nor served by a handler")

    def encode(kind: str, value: Any) -> bytes | None:
        if kind == "reply":
            return codec.encode_result(reply, value)
        if kind == "error":
            codec.encode_result(reply, error=value)
        elif items is None:
            raise ValueError(f"{op} streams no items")
        else:
            codec.encode(items, value)
        return None

    script.check(encode)
