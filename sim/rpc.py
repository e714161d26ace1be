"""The platform RPC session at "/rpc": one call per bidirectional stream.

A call opens with a framed stream-open message (u32 length, version byte, the message) and
is answered with a framed open response that accepts or rejects it. After an accepted open,
the server writes lane frames (u32 length N, the lane byte, N - 1 payload bytes): the reply,
data of streaming operations and trace events on lane 255. Datagram flows ride on the
session's datagrams as u32 flow id, lane byte and payload.
"""

from __future__ import annotations

import asyncio
import logging
import struct
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

from .codec import CodecError, DecodeError, jsonable
from .faults import Fault
from .server import Session, StreamResetError, WtStream, wt_error_code

if TYPE_CHECKING:
    from .app import Simulator
    from .handlers import Handler

log = logging.getLogger("sim.rpc")

_WIRE = "rpc_transport::streaming::wire::"
OPEN_MESSAGE = _WIRE + "StreamOpenMessage"
OPEN_RESPONSE = _WIRE + "OpenResponse"
TRACE_EVENT = "rpc_wire::TraceEvent"
TRACE_LANE = 255
# Bounds what one client can make the simulator buffer before it has decided anything.
MAX_OPEN_MESSAGE = 64 << 20
FLOW_QUEUE = 32


@dataclass(frozen=True)
class Lanes:
    """Which server-to-client lane carries what, fixed per operation."""

    reply: int | None = 0  # the reply; None for operations that never reply
    yields: int | None = None  # progress, yields, status events, presence batches
    bytes: int | None = None  # raw byte chunks
    events: int | None = None  # shell server events
    first_reply: int | None = None  # the preflight result of "vm.fs.write_bytes"


# Every operation not listed carries only its reply, on lane 0.
LANES: dict[str, Lanes] = {
    "ingest": Lanes(reply=1, yields=0),
    "vm.build_commit": Lanes(reply=1, yields=0),
    "vm.start": Lanes(reply=1, yields=0),
    "vm.switch": Lanes(reply=1, yields=0),
    "template.create": Lanes(reply=1, yields=0),
    "vm.fs.read_bytes": Lanes(reply=1, bytes=0),
    "vm.fs.write_bytes": Lanes(reply=1, first_reply=0),
    "vm.vcs.restore": Lanes(reply=1, yields=0),
    "port_forward": Lanes(reply=0, bytes=1),
    "udp_port_forward": Lanes(reply=0),
    "exec": Lanes(reply=1, yields=0),
    "shell": Lanes(reply=0, bytes=1, events=2),
    "switch": Lanes(reply=2, bytes=0, yields=1),
    "vm.logs_stream": Lanes(reply=1, yields=0),
    "streaming.subscribe_vm_status": Lanes(reply=None, yields=0),
    "vm.fs.read_stream": Lanes(reply=1, bytes=0),
}


class PlatformError(Exception):
    """Raised by a handler to answer with the platform's error instead of a success."""

    def __init__(self, error: Any):
        super().__init__(error)
        self.error = error


def lane_frame(lane: int, payload: bytes) -> bytes:
    return struct.pack("<IB", len(payload) + 1, lane) + payload


def framed(payload: bytes) -> bytes:
    return struct.pack("<I", len(payload)) + payload


def parse_datagram(data: bytes) -> tuple[int, int, bytes] | None:
    """(flow id, lane, payload), or None for a datagram too short to carry a flow."""
    if len(data) <= 4:
        return None
    return int.from_bytes(data[:4], "little"), data[4], data[5:]


def build_datagram(flow_id: int, lane: int, payload: bytes) -> bytes:
    return struct.pack("<IB", flow_id, lane) + payload


class Call:
    """One accepted call, as a handler sees it."""

    def __init__(self, session: RpcSession, stream: WtStream, op: str, attempt: int,
                 headers: list[tuple[str, str]], request: Any, fault: Fault | None):
        self.session = session
        self.stream = stream
        self.op = op
        self.attempt = attempt
        self.headers = headers
        self.request = request
        self.fault = fault
        self.lanes = LANES.get(op, Lanes())
        self.account = session.sim.account
        self.replied = False
        self.flow_id: int | None = None
        self.datagrams: asyncio.Queue[tuple[int, bytes]] = asyncio.Queue(FLOW_QUEUE)

    def header(self, name: str) -> str | None:
        return next((v for k, v in self.headers if k == name.lower()), None)

    def send(self, lane: int, payload: bytes) -> None:
        self.stream.write(lane_frame(lane, payload))

    def send_datagram(self, lane: int, payload: bytes) -> bool:
        assert self.flow_id is not None, "the operation has no datagram flow"
        return self.session.send_datagram(build_datagram(self.flow_id, lane, payload))

    async def reply(self, value: Any = None, *, error: Any = None) -> None:
        """Sends the reply frame once, through whatever fault the call is scripted with."""
        if self.replied:
            raise RuntimeError(f"{self.op} replied twice")
        self.replied = True
        fault = self.fault if self.fault is not None and self.fault.at("reply") else None
        if fault is not None and await self.session.apply_stage_fault(fault, self.stream):
            return
        if fault is not None and fault.kind == "error":
            error = fault["error"]
        payload = self.session.sim.codec.encode_result(
            self.session.sim.reply_type(self.op), value, error, is_error=error is not None)
        lane = self.lanes.reply if self.lanes.reply is not None else 0
        if fault is not None and fault.kind == "unknown_lane":
            self.send(fault["lane"], payload)
        self.send(lane, payload)
        if fault is not None and fault.kind == "double_reply":
            self.send(lane, payload)


class RpcSession(Session):
    def __init__(self, sim: Simulator, endpoint: str, *args: Any):
        super().__init__(*args)
        self.sim = sim
        self.endpoint = endpoint
        self.flows: dict[int, Call] = {}
        self._next_flow = 1

    def stream_opened(self, stream: WtStream) -> None:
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

    async def _call(self, stream: WtStream) -> None:
        size = int.from_bytes(await stream.read_exactly(4), "little")
        if size > MAX_OPEN_MESSAGE:
            stream.reset(wt_error_code(0))
            return
        codec = self.sim.codec
        try:
            message = codec.decode(OPEN_MESSAGE, await stream.read_exactly(size))
        except DecodeError as exc:
            self._reject(stream, detail=f"malformed stream open message: {exc}")
            return
        op = message["method"]
        headers = [(h["name"].lower(), h["value"]) for h in message["headers"]]
        request, request_error = self._decode_request(op, message["body"])
        attempt, fault = self.sim.faults.next_call(op)
        self.sim.log.record(
            endpoint=self.endpoint, op=op, attempt=attempt, headers=[list(h) for h in headers],
            request=jsonable(request), request_error=request_error, body=message["body"].hex(),
            fault=fault.to_json() if fault else None,
        )

        if fault is not None and fault.at("open") and await self.apply_stage_fault(fault, stream):
            return
        if fault is not None and fault.kind == "reject":
            self._reject(stream, detail=fault["detail"], retryable=fault["retryable"],
                         reason=fault["reason"], denied=fault["denied"],
                         unsupported_method=fault["unsupported_method"])
            return
        handler = self.sim.handlers.get(op)
        if handler is None:
            self._reject(stream, detail=f"unsupported method: {op}", unsupported_method=op)
            return

        call = Call(self, stream, op, attempt, headers, request, fault)
        accept: dict[str, Any] = {"accepted": True}
        if handler.datagram_flow:
            call.flow_id = self._next_flow
            self._next_flow += 1
            self.flows[call.flow_id] = call
            accept["datagram_flow_id"] = call.flow_id
        try:
            stream.write(framed(codec.encode(OPEN_RESPONSE, accept)))
            call.send(TRACE_LANE, codec.encode(TRACE_EVENT, {"Begin": {"trace_id": self.sim.next_trace_id()}}))
            await self._run(handler, call, request_error)
            if fault is not None and fault.at("end") and await self.apply_stage_fault(fault, stream):
                return
            stream.finish()
        finally:
            if call.flow_id is not None:
                self.flows.pop(call.flow_id, None)

    async def _run(self, handler: Handler, call: Call, request_error: str | None) -> None:
        if request_error is not None:
            await call.reply(error={"InvalidRequest": {"message": request_error}})
            return
        try:
            value = await handler.fn(call)
        except PlatformError as exc:
            if not call.replied:
                await call.reply(error=exc.error)
            return
        if not call.replied and call.lanes.reply is not None:
            await call.reply(value)

    async def apply_stage_fault(self, fault: Fault, stream: WtStream) -> bool:
        """Runs a fault that acts on the stream or session; True when nothing more may be
        written for the call."""
        if fault.kind == "delay":
            await asyncio.sleep(fault["seconds"])
            return False
        if fault.kind == "raw":
            stream.write(bytes.fromhex(fault["hex"]))
            return False
        if fault.kind == "hold":
            await asyncio.Event().wait()  # until the session ends and cancels the call
        if fault.kind == "reset":
            stream.reset(wt_error_code(fault["code"]))
            stream.stop(wt_error_code(fault["code"]))
            return True
        if fault.kind == "end_before_reply":
            stream.finish()
            return True
        if fault.kind == "close_session":
            self.close()
            return True
        return False

    def _decode_request(self, op: str, body: bytes) -> tuple[Any, str | None]:
        info = self.sim.codec.schema.operations.get(op)
        if info is None or info.request is None:
            return None, None
        try:
            return self.sim.codec.decode(info.request, body), None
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
        stream.write(framed(self.sim.codec.encode(OPEN_RESPONSE, response)), end=True)
