"""HTTP/3 WebTransport server on aioquic: sessions routed by path, their streams and
datagrams.

aioquic speaks the draft-02 flavour of WebTransport and leaves the session layer to the
application: it hands over CONNECT requests, WebTransport stream bytes and datagrams, but
it neither answers the CONNECT nor reports resets of WebTransport streams. This module
fills those gaps once, so that session handlers only see `Session` and `WtStream`.
"""

from __future__ import annotations

import asyncio
import logging
import socket
import time
from collections.abc import Callable, Coroutine
from typing import Any

from aioquic import tls
from aioquic.asyncio import QuicConnectionProtocol, serve
from aioquic.asyncio.server import QuicServer
from aioquic.h3.connection import H3_ALPN, H3Connection
from aioquic.h3.events import (
    DatagramReceived,
    DataReceived,
    H3Event,
    HeadersReceived,
    ResetReceived,
    WebTransportStreamDataReceived,
)
from aioquic.quic.configuration import QuicConfiguration
from aioquic.quic.events import (
    ConnectionTerminated,
    ProtocolNegotiated,
    QuicEvent,
    StopSendingReceived,
    StreamReset,
)

from .certs import Identity

log = logging.getLogger("sim.server")

# WebTransport application error n travels as this HTTP/3 code, skipping the GREASE values
# that fall inside the range every 0x1f codes.
_WT_APP_ERROR_BASE = 0x52E4A40FA8DB
WT_SESSION_GONE = 0x170D7B68
CAPSULE_CLOSE_SESSION = 0x2843
CAPSULE_DRAIN_SESSION = 0x78AE
# A session reads its CONNECT stream this long after the bytes arrive, as a busy server
# does: a client that closes the connection right after its CLOSE capsule loses it.
CONNECT_READ_DELAY = 0.01

# Bytes that can never be read as a valid continuation of a CONNECT stream: a SETTINGS
# frame (only allowed on the control stream) followed by a HEADERS frame whose QPACK
# prefix claims dynamic-table entries that a table of capacity 0 cannot hold.
MALFORMED_CONNECT_BYTES = bytes([0x04, 0x00, 0x01, 0x02, 0x05, 0x00])


def wt_error_code(n: int) -> int:
    """The HTTP/3 error code that carries WebTransport application error `n` (8 bits)."""
    return _WT_APP_ERROR_BASE + n + n // 0x1E


class StreamResetError(ConnectionError):
    """The peer reset its sending side of a stream."""

    def __init__(self, code: int):
        super().__init__(f"stream reset by peer with code {code:#x}")
        self.code = code


class WtStream:
    """One bidirectional WebTransport stream opened by the client.

    Reads go through an asyncio.StreamReader fed by the connection; writes are queued on the
    QUIC connection and leave with the connection's next flush. Runs on the server's event
    loop only.
    """

    def __init__(self, conn: H3Server, stream_id: int, session: Session):
        self.id = stream_id
        self.session = session
        self.reader = asyncio.StreamReader(limit=1 << 30)
        self.send_closed = False  # FIN or RESET_STREAM sent, or STOP_SENDING received
        self.held_open = False  # our side stays open when the client resets its own
        self.stop_code: int | None = None  # the client's STOP_SENDING code, if any
        self.reset_code: int | None = None  # the client's RESET_STREAM code, if any
        self.receive_ended = False  # FIN or RESET_STREAM received
        self.stopped = asyncio.Event()  # set by the client's STOP_SENDING
        self.peer_reset = asyncio.Event()  # set by the client's RESET_STREAM
        # When each end came (CLOCK_MONOTONIC): the client's FIN ("fin_at"), RESET_STREAM
        # ("reset_at") and STOP_SENDING ("stop_at"), and the end of our send side
        # ("end_sent_at"), whichever end it was.
        self.events: dict[str, float] = {}
        self._conn = conn

    async def read_exactly(self, n: int) -> bytes:
        """n bytes; IncompleteReadError at the end of the stream, StreamResetError on a reset."""
        return await self.reader.readexactly(n)

    async def read_some(self) -> bytes:
        """The bytes available now (at least one), or b"" at the end of the stream."""
        return await self.reader.read(1 << 16)

    def write(self, data: bytes, end: bool = False) -> bool:
        """Queues data (and a FIN) for sending; False when the send side is already closed."""
        if self.send_closed:
            return False
        self.send_closed = end
        if end:
            self._event("end_sent_at")
        sent = self._conn.send_stream(self.id, data, end)
        self._conn._maybe_forget(self)
        return sent

    def finish(self) -> bool:
        return self.write(b"", end=True)

    def unsent(self) -> int:
        """Bytes written but not sent yet: what the client's flow control holds back."""
        quic_stream = self._conn._quic._streams.get(self.id)
        if quic_stream is None:
            return 0
        sender = quic_stream.sender
        return max(0, sender._buffer_stop - sender.highest_offset)

    async def drain(self, limit: int = 1 << 16) -> None:
        """Waits until at most `limit` bytes wait to be sent, or the send side is closed: a
        client that stops reading keeps a writer that drains here from running ahead."""
        if not self.send_closed and self.unsent() > limit:
            self._conn.flush()  # what waits for the flush is not held back by the client
        while not self.send_closed and self.unsent() > limit:
            await asyncio.sleep(0.005)

    async def acknowledged(self) -> None:
        """Waits until the client has acknowledged every byte written, or the send side is
        gone: what a reset after it cannot take back."""
        self._conn.flush_written()
        while (quic_stream := self._conn._quic._streams.get(self.id)) is not None:
            sender = quic_stream.sender
            if sender.reset_pending or sender._buffer_start == sender._buffer_stop:
                return
            await asyncio.sleep(0.005)

    def reset(self, code: int) -> None:
        """RESET_STREAM with an HTTP/3 error code (see `wt_error_code`)."""
        if not self.send_closed:
            self.send_closed = True
            self._event("end_sent_at")
            self._conn.reset_stream(self.id, code)
            self._conn._maybe_forget(self)

    def stop(self, code: int) -> None:
        """STOP_SENDING: asks the client to give up its side of the stream."""
        self._conn.stop_stream(self.id, code)

    def stall(self, full: Callable[[], None] | None = None) -> None:
        """Grants the client no flow-control credit on this stream beyond its first window:
        once it has sent that much, its writes wait for room that never comes. `full` is
        called once the client has used the window up."""
        self._conn.stall_stream(self.id, full)

    def unstall(self) -> None:
        """Grants the client credit on this stream again, as for any other."""
        self._conn.unstall_stream(self.id)

    def _received(self, data: bytes, ended: bool) -> None:
        if data:
            self.reader.feed_data(data)
        if ended:
            self._event("fin_at")
            self.receive_ended = True
            self.reader.feed_eof()

    def _event(self, name: str) -> None:
        self.events.setdefault(name, time.monotonic())

    def _peer_reset(self, code: int) -> None:
        self._event("reset_at")
        self.reset_code = code
        self.receive_ended = True
        self.reader.set_exception(StreamResetError(code))
        self.peer_reset.set()

    def _peer_stopped(self, code: int) -> None:
        # QUIC has already reset our sending side in answer to STOP_SENDING.
        self._event("stop_at")
        if not self.send_closed:
            self._event("end_sent_at")
        self.stop_code = code
        self.send_closed = True
        self.stopped.set()


class Session:
    """A WebTransport session; subclasses handle its streams and datagrams.

    The session owns the tasks it spawns: they are cancelled when the session ends, from
    either side, so nothing outlives the CONNECT stream.
    """

    def __init__(self, conn: H3Server, session_id: int, path: str, headers: dict[str, str]):
        self.conn = conn
        self.id = session_id
        self.path = path
        self.headers = headers
        self.closed = False
        # When the session ended, from either side (CLOCK_MONOTONIC): "ended_at"; and when
        # its QUIC connection closed, from either side: "connection_closed_at".
        self.events: dict[str, float] = {}
        self.streams: dict[int, WtStream] = {}
        self._tasks: set[asyncio.Task[Any]] = set()
        self._connect_stream = asyncio.StreamReader()
        self.spawn(self._read_capsules())

    # Overridden by the endpoints.
    def accepted(self) -> None:
        """Runs once the session is accepted and registered."""

    def stream_opened(self, stream: WtStream) -> None:
        pass

    def datagram_received(self, data: bytes) -> None:
        pass

    # Used by the endpoints.
    def spawn(self, coro: Coroutine[Any, Any, Any]) -> asyncio.Task[Any]:
        task = asyncio.get_running_loop().create_task(coro)
        self._tasks.add(task)
        task.add_done_callback(self._task_done)
        return task

    def send_datagram(self, data: bytes) -> bool:
        return not self.closed and self.conn.send_datagram(self.id, data)

    def close(self, code: int | None = None, reason: bytes = b"") -> None:
        """Ends the session from the server side with the FIN of its CONNECT stream; with a
        `code`, a CLOSE_WEBTRANSPORT_SESSION capsule of that code and `reason` (any bytes,
        UTF-8 or not) goes first."""
        if not self.closed:
            # What the session's streams wrote before goes first: a client may drop what
            # its streams hold unread once it learns the session is over.
            self.conn.flush_written()
            if code is not None:
                value = code.to_bytes(4, "big") + reason
                capsule = _varint(CAPSULE_CLOSE_SESSION) + _varint(len(value)) + value
                self.conn.send_stream(self.id, capsule, end=False, h3_frame=True)
            self.conn.send_stream(self.id, b"", end=True, h3_frame=True)
            self._ended()

    def drain(self) -> None:
        """Asks the client, with a DRAIN_WEBTRANSPORT_SESSION capsule, to open no new stream
        on this session; the streams it has go on."""
        if not self.closed:
            capsule = _varint(CAPSULE_DRAIN_SESSION) + _varint(0)
            self.conn.send_stream(self.id, capsule, end=False, h3_frame=True)

    def write_raw_connect(self, data: bytes) -> None:
        """Bytes on the CONNECT stream outside the HTTP/3 framing."""
        self.conn.send_stream(self.id, data, False)

    def _connect_data(self, data: bytes, ended: bool) -> None:
        if data:
            self._connect_stream.feed_data(data)
        if ended:
            self._connect_stream.feed_eof()

    async def _read_capsules(self) -> None:
        """Reads the client's capsules (a CLOSE_WEBTRANSPORT_SESSION is recorded with its
        code and reason); at the end of the stream, the session ends with a FIN in return."""
        reader = self._connect_stream
        try:
            while True:
                await asyncio.sleep(CONNECT_READ_DELAY)
                capsule_type = await _read_varint(reader)
                if capsule_type is None:
                    break
                length = await _read_varint(reader)
                value = await reader.readexactly(length or 0)
                if capsule_type == CAPSULE_CLOSE_SESSION and len(value) >= 4:
                    self.conn.record_close(self, int.from_bytes(value[:4], "big"),
                                           value[4:].decode(errors="replace"))
        except asyncio.IncompleteReadError:
            pass
        if not self.closed:
            self.conn.flush_written()
            self.conn.send_stream(self.id, b"", end=True, h3_frame=True)
            self._ended()

    def _task_done(self, task: asyncio.Task[Any]) -> None:
        self._tasks.discard(task)
        if not task.cancelled() and task.exception() is not None:
            log.error("session task failed", exc_info=task.exception())

    def _ended(self) -> None:
        self.events.setdefault("ended_at", time.monotonic())
        self.closed = True
        for task in list(self._tasks):
            task.cancel()
        self.conn._session_ended(self)


def _varint(value: int) -> bytes:
    """A QUIC variable-length integer."""
    for length, prefix in ((1, 0x00), (2, 0x40), (4, 0x80), (8, 0xC0)):
        if value < 1 << (8 * length - 2):
            return (value | prefix << (8 * length - 8)).to_bytes(length, "big")
    raise ValueError(f"{value} does not fit a QUIC varint")


class _RawPhrase(str):
    """A reason phrase whose bytes go out as they are: aioquic writes a phrase as
    `phrase.encode("utf8")`, which would refuse the bytes a hostile peer sends."""

    raw: bytes

    def __new__(cls, raw: bytes) -> _RawPhrase:
        phrase = super().__new__(cls, raw.decode("latin-1"))
        phrase.raw = raw
        return phrase

    def encode(self, encoding: str = "utf-8", errors: str = "strict") -> bytes:
        return self.raw


async def _read_varint(reader: asyncio.StreamReader) -> int | None:
    """A QUIC variable-length integer; None at the end of the stream before its first byte."""
    first = await reader.read(1)
    if not first:
        return None
    length = 1 << (first[0] >> 6)
    rest = await reader.readexactly(length - 1)
    return int.from_bytes(bytes([first[0] & 0x3F]) + rest, "big")


SessionFactory = Callable[["H3Server", int, str, dict[str, str]], Session]


class H3Server(QuicConnectionProtocol):
    """One QUIC connection: HTTP/3 with WebTransport sessions routed by request path."""

    def __init__(self, *args: Any, routes: dict[str, SessionFactory],
                 closes: list[dict[str, Any]] | None = None,
                 refusal: Callable[[], str | None] | None = None,
                 hold: Callable[[Callable[[], None]], bool] | None = None, **kwargs: Any):
        super().__init__(*args, **kwargs)
        self._routes = routes
        self._closes = closes
        self._refusal = refusal
        self._hold = hold
        self._h3: H3Connection | None = None
        self._sessions: dict[int, Session] = {}
        self._ended_sessions: set[int] = set()
        self._every_session: list[Session] = []  # for the connection's close, ended ones too
        self._connection_closed = False
        self._streams: dict[int, WtStream] = {}
        # CONNECT requests that arrived before the client's SETTINGS: a client may put
        # both in one packet in either order, and whether it speaks WebTransport at all
        # is only known from its SETTINGS.
        self._pending_connects: list[HeadersReceived] = []
        # Stream events of sessions that are not accepted yet, replayed on acceptance.
        self._early: dict[int, list[H3Event]] = {}
        # A client's RESET_STREAM or STOP_SENDING of a stream whose data has not come yet
        # (the client gave the stream up as it opened it, and the frame led its packet):
        # applied once the stream's data makes it known.
        self._early_ends: dict[int, list[StreamReset | StopSendingReceived]] = {}
        self._flush_handle: asyncio.Handle | None = None
        self._wrote = False  # frames queued since the last flush
        # Streams whose MAX_STREAM_DATA is never raised (see `stall_stream`), with what to
        # call once the client has used their window up.
        self._stalled: dict[int, Callable[[], None] | None] = {}

    # -- output, sent in one flight per loop turn --
    #
    # Writes only queue their frames; the connection sends once everything that is ready in
    # this turn of the loop has been written. A reply, its trace event and the stream's FIN
    # then leave in one packet instead of one each, with the acknowledgement of the request
    # riding on it. Writes made from later turns (holds, heartbeats, scripted gaps) still
    # leave at their moment, since every turn ends with its own flush.

    def send_stream(self, stream_id: int, data: bytes, end: bool, h3_frame: bool = False) -> bool:
        try:
            if h3_frame and self._h3 is not None:
                self._h3.send_data(stream_id, data, end_stream=end)
            else:
                self._quic.send_stream_data(stream_id, data, end_stream=end)
        except Exception as exc:  # the stream or connection is already gone
            log.debug("send on stream %d dropped: %s", stream_id, exc)
            return False
        self._flush_soon(wrote=True)
        return True

    def reset_stream(self, stream_id: int, code: int) -> None:
        # A reset stream sends none of its data still queued: what was written before the
        # reset leaves first, as it would have without the batching.
        self.flush_written()
        try:
            self._quic.reset_stream(stream_id, code)
        except Exception as exc:
            log.debug("reset of stream %d dropped: %s", stream_id, exc)
        self._flush_soon(wrote=True)

    def stop_stream(self, stream_id: int, code: int) -> None:
        try:
            self._quic.stop_stream(stream_id, code)
        except Exception as exc:
            log.debug("stop of stream %d dropped: %s", stream_id, exc)
        self._flush_soon(wrote=True)

    def stall_stream(self, stream_id: int, full: Callable[[], None] | None = None) -> None:
        """Keeps the stream's receive window where it is. aioquic raises a stream's
        MAX_STREAM_DATA as the data is delivered, whether or not anyone reads it, so the
        one place to withhold credit is where the connection writes those raises."""
        if "_write_stream_limits" not in vars(self._quic):  # wrapped once per connection
            write_limits = self._quic._write_stream_limits

            def limits(*, builder: Any, space: Any, stream: Any) -> None:
                if stream.stream_id not in self._stalled:
                    write_limits(builder=builder, space=space, stream=stream)

            self._quic._write_stream_limits = limits  # type: ignore[method-assign]
        self._stalled[stream_id] = full
        self._check_stall(stream_id)

    def unstall_stream(self, stream_id: int) -> None:
        """Ends `stall_stream`: the next packet raises the stream's MAX_STREAM_DATA."""
        self._stalled.pop(stream_id, None)
        self._flush_soon(wrote=True)

    def _check_stall(self, stream_id: int) -> None:
        full = self._stalled.get(stream_id)
        quic_stream = self._quic._streams.get(stream_id)
        if (full is not None and quic_stream is not None
                and quic_stream.receiver.highest_offset >= quic_stream.max_stream_data_local):
            self._stalled[stream_id] = None
            full()

    def send_datagram(self, session_id: int, data: bytes) -> bool:
        if self._h3 is None:
            return False
        try:
            self._h3.send_datagram(session_id, data)
        except Exception as exc:  # too large for the path, or the peer takes none
            log.debug("datagram of session %d dropped: %s", session_id, exc)
            return False
        self._flush_soon(wrote=True)
        return True

    def flush(self) -> None:
        """Sends what is queued now rather than at the end of this turn of the loop."""
        if self._flush_handle is not None:
            self._flush_handle.cancel()
            self._flush_handle = None
        if self._wrote:
            self._wrote = False
            # An acknowledgement still waiting for its delay goes out with our data rather
            # than in a packet of its own a moment later.
            space = self._quic._spaces.get(tls.Epoch.ONE_RTT)
            if space is not None and space.ack_at is not None:
                space.ack_at = min(space.ack_at, self._loop.time())
        self.transmit()

    def flush_written(self) -> None:
        """Sends now what was written in this turn of the loop, if anything was."""
        if self._wrote:
            self.flush()

    def _flush_soon(self, wrote: bool) -> None:
        self._wrote = self._wrote or wrote
        if self._flush_handle is None:
            self._flush_handle = self._loop.call_soon(self.flush)

    def close_connection(self, code: int, reason: bytes) -> None:
        """Closes the whole QUIC connection with application error `code` and the reason
        phrase `reason` (any bytes, UTF-8 or not)."""
        self.flush_written()
        self._quic.close(error_code=code, reason_phrase=_RawPhrase(reason))
        self.transmit()

    def record_close(self, session: Session, code: int, reason: str) -> None:
        if self._closes is not None:
            self._closes.append({"path": session.path, "code": code, "reason": reason})

    # -- input --

    def datagram_received(self, data: bytes | str, addr: Any) -> None:
        # What the datagram hands to the sessions runs first (their tasks are scheduled
        # already), so the answer and the acknowledgement share the flush.
        self._quic.receive_datagram(data, addr, now=self._loop.time())  # type: ignore[arg-type]
        self._process_events()
        self._flush_soon(wrote=False)
        # aioquic reports a peer's CONNECTION_CLOSE only after its draining period; a server
        # ends the sessions at once, dropping what their streams hold unread.
        if self._quic._close_event is not None and self._sessions:
            for session in list(self._sessions.values()):
                session._ended()
        if self._quic._close_event is not None and not self._connection_closed:
            self._connection_closed = True
            now = time.monotonic()
            for session in self._every_session:
                session.events.setdefault("connection_closed_at", now)

    def quic_event_received(self, event: QuicEvent) -> None:
        if isinstance(event, ProtocolNegotiated) and event.alpn_protocol in H3_ALPN:
            self._h3 = H3Connection(self._quic, enable_webtransport=True)
        elif isinstance(event, ConnectionTerminated):
            for session in list(self._sessions.values()):
                session._ended()
            return
        elif isinstance(event, (StreamReset, StopSendingReceived)):
            stream = self._streams.get(event.stream_id)
            if stream is not None:
                self._peer_ended(stream, event)
            elif event.stream_id % 4 == 0 and event.stream_id not in self._known_bidi():
                self._early_ends.setdefault(event.stream_id, []).append(event)
        if self._h3 is None:
            return
        for h3_event in self._h3.handle_event(event):
            self._h3_event(h3_event)
        if self._pending_connects and self._h3.received_settings is not None:
            pending, self._pending_connects = self._pending_connects, []
            for headers in pending:
                self._accept(headers)

    def _h3_event(self, event: H3Event) -> None:
        if isinstance(event, HeadersReceived):
            if event.stream_id in self._sessions:
                return  # trailers on a CONNECT stream mean nothing to a session
            if self._h3 is not None and self._h3.received_settings is None:
                self._pending_connects.append(event)
            else:
                self._accept(event)
        elif isinstance(event, WebTransportStreamDataReceived):
            self._stream_data(event)
        elif isinstance(event, DatagramReceived):
            session = self._sessions.get(event.stream_id)
            if session is not None:
                session.datagram_received(event.data)
        elif isinstance(event, DataReceived):
            session = self._sessions.get(event.stream_id)
            if session is not None:
                session._connect_data(event.data, event.stream_ended)
        elif isinstance(event, ResetReceived):
            session = self._sessions.get(event.stream_id)
            if session is not None:
                session._ended()

    def _accept(self, event: HeadersReceived, held: bool = False) -> None:
        # A held request is answered only once released; what its session's streams
        # send meanwhile waits with the other early events.
        if not held and self._hold is not None and self._hold(lambda: self._accept(event, held=True)):
            return
        headers = {k.decode(errors="replace"): v.decode(errors="replace") for k, v in event.headers}
        path = headers.get(":path", "")
        factory = self._routes.get(path.split("?", 1)[0])
        status = "200"
        if headers.get(":method") != "CONNECT" or headers.get(":protocol") != "webtransport":
            status = "405"
        elif factory is None:
            status = "404"
        elif event.stream_ended:
            status = "400"
        elif self._refusal is not None:
            status = self._refusal() or status
        response = [(b":status", status.encode())]
        if status == "200":
            response.append((b"sec-webtransport-http3-draft", b"draft02"))
        assert self._h3 is not None
        self._h3.send_headers(event.stream_id, response, end_stream=status != "200")
        self._flush_soon(wrote=True)
        early = self._early.pop(event.stream_id, [])
        if status != "200":
            for stream_id in {e.stream_id for e in early}:
                self.reset_stream(stream_id, WT_SESSION_GONE)
            return
        assert factory is not None
        session = factory(self, event.stream_id, path, headers)
        self._sessions[session.id] = session
        self._every_session.append(session)
        session.accepted()
        for early_event in early:
            self._h3_event(early_event)

    def _stream_data(self, event: WebTransportStreamDataReceived) -> None:
        stream = self._streams.get(event.stream_id)
        if stream is None:
            session = self._sessions.get(event.session_id)
            if session is None and event.session_id in self._ended_sessions:
                self.stop_stream(event.stream_id, WT_SESSION_GONE)
                self.reset_stream(event.stream_id, WT_SESSION_GONE)
                return
            if session is None:
                self._early.setdefault(event.session_id, []).append(event)
                return
            stream = WtStream(self, event.stream_id, session)
            self._streams[stream.id] = stream
            session.streams[stream.id] = stream
            session.stream_opened(stream)
        stream._received(event.data, event.stream_ended)
        for early_end in self._early_ends.pop(stream.id, []):
            self._peer_ended(stream, early_end)
        if stream.id in self._stalled:
            self._check_stall(stream.id)
        self._maybe_forget(stream)

    def _known_bidi(self) -> set[int]:
        # The client's bidirectional streams that are not WebTransport data streams.
        return set(self._sessions) | set(self._ended_sessions)

    def _peer_ended(self, stream: WtStream, event: StreamReset | StopSendingReceived) -> None:
        if isinstance(event, StreamReset):
            stream._peer_reset(event.error_code)
        else:
            stream._peer_stopped(event.error_code)
        self._maybe_forget(stream)

    def _maybe_forget(self, stream: WtStream) -> None:
        # Both directions done: aioquic has dropped its own state, so do we.
        if stream.send_closed and stream.receive_ended:
            self._streams.pop(stream.id, None)
            self._stalled.pop(stream.id, None)
            stream.session.streams.pop(stream.id, None)

    def _session_ended(self, session: Session) -> None:
        self._sessions.pop(session.id, None)
        self._ended_sessions.add(session.id)
        for stream_id in session.streams:
            self._streams.pop(stream_id, None)
            self._stalled.pop(stream_id, None)
        session.streams.clear()


# One socket takes every client's datagrams; when many clients send at once, the kernel's
# default buffer overflows while the loop is busy, and the losses stall the clients' streams
# for seconds (congestion backoff) on a loopback that never loses anything otherwise. Much
# wider, and what waits in it delays every acknowledgement by up to a second.
RECEIVE_BUFFER = 2 << 20
SO_RCVBUFFORCE = 33  # Linux's; Python names only SO_RCVBUF


def widen_receive_buffer(sock: socket.socket) -> None:
    """A receive buffer of RECEIVE_BUFFER bytes: past the system's cap where the process is
    allowed to go past it, else up to the cap."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, RECEIVE_BUFFER)
    except OSError:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER)


async def start_server(
    host: str,
    port: int,
    identity: Identity,
    routes: dict[str, SessionFactory],
    closes: list[dict[str, Any]] | None = None,
    refusal: Callable[[], str | None] | None = None,
    hold: Callable[[Callable[[], None]], bool] | None = None,
) -> tuple[QuicServer, int]:
    """Starts an HTTP/3 server; returns it with the UDP port it is bound to. `closes`
    collects the CLOSE capsules that clients send: path, code and reason. `refusal`, asked
    for each session request that would be accepted, gives the status that refuses it
    instead, or None. `hold`, asked for each session request, takes the request's answer
    and says whether it keeps it for later."""
    config = QuicConfiguration(
        is_client=False,
        alpn_protocols=H3_ALPN,
        # Any value above 0 makes aioquic advertise H3_DATAGRAM and accept datagrams.
        max_datagram_frame_size=65536,
    )
    config.load_cert_chain(str(identity.cert_file), str(identity.key_file))

    def create_protocol(*args: Any, **kwargs: Any) -> H3Server:
        return H3Server(*args, routes=routes, closes=closes, refusal=refusal, hold=hold, **kwargs)

    server = await serve(host, port, configuration=config, create_protocol=create_protocol)
    widen_receive_buffer(server._transport.get_extra_info("socket"))
    bound_port = server._transport.get_extra_info("sockname")[1]
    return server, bound_port
