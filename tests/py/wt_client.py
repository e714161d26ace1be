"""A small aioquic WebTransport client for tests that speak to the simulator directly."""

from __future__ import annotations

import asyncio
import contextlib
import ssl
from collections.abc import AsyncIterator
from typing import Any

from aioquic.asyncio import QuicConnectionProtocol, connect
from aioquic.h3.connection import H3_ALPN, H3Connection
from aioquic.h3.events import (
    DatagramReceived,
    DataReceived,
    H3Event,
    HeadersReceived,
    WebTransportStreamDataReceived,
)
from aioquic.quic.configuration import QuicConfiguration
from aioquic.quic.events import ConnectionTerminated, QuicEvent, StopSendingReceived, StreamReset


class PeerReset(ConnectionError):
    def __init__(self, code: int):
        super().__init__(f"stream reset with code {code:#x}")
        self.code = code


class ClientStream:
    def __init__(self, client: WtClient, stream_id: int):
        self.id = stream_id
        self.reader = asyncio.StreamReader(limit=1 << 30)
        self.stop_code: int | None = None
        self._client = client

    def write(self, data: bytes, end: bool = False) -> None:
        self._client._quic.send_stream_data(self.id, data, end_stream=end)
        self._client.transmit()

    def reset(self, code: int) -> None:
        self._client._quic.reset_stream(self.id, code)
        self._client.transmit()

    async def read_all(self) -> bytes:
        return await self.reader.read()


class WtClient(QuicConnectionProtocol):
    def __init__(self, *args: Any, **kwargs: Any):
        super().__init__(*args, **kwargs)
        self.h3 = H3Connection(self._quic, enable_webtransport=True)
        self.streams: dict[int, ClientStream] = {}
        self.datagrams: asyncio.Queue[bytes] = asyncio.Queue()
        self.session_ended = asyncio.Event()
        self.connect_stream_bytes = b""
        self._responses: dict[int, asyncio.Future[dict[bytes, bytes]]] = {}

    async def open_session(self, authority: str, path: str) -> int:
        stream_id = self._quic.get_next_available_stream_id()
        self._responses[stream_id] = asyncio.get_running_loop().create_future()
        self.h3.send_headers(
            stream_id,
            [
                (b":method", b"CONNECT"),
                (b":protocol", b"webtransport"),
                (b":scheme", b"https"),
                (b":authority", authority.encode()),
                (b":path", path.encode()),
                (b"sec-webtransport-http3-draft02", b"1"),
            ],
        )
        self.transmit()
        headers = await asyncio.wait_for(self._responses[stream_id], 5)
        if headers.get(b":status") != b"200":
            raise ConnectionError(f"session refused with status {headers.get(b':status')!r}")
        return stream_id

    def open_stream(self, session_id: int) -> ClientStream:
        stream_id = self.h3.create_webtransport_stream(session_id)
        stream = ClientStream(self, stream_id)
        self.streams[stream_id] = stream
        self.transmit()
        return stream

    def send_datagram(self, session_id: int, data: bytes) -> None:
        self.h3.send_datagram(session_id, data)
        self.transmit()

    def quic_event_received(self, event: QuicEvent) -> None:
        if isinstance(event, StreamReset) and event.stream_id in self.streams:
            self.streams[event.stream_id].reader.set_exception(PeerReset(event.error_code))
        elif isinstance(event, StopSendingReceived) and event.stream_id in self.streams:
            self.streams[event.stream_id].stop_code = event.error_code
        elif isinstance(event, ConnectionTerminated):
            self.session_ended.set()
            for stream in self.streams.values():
                stream.reader.feed_eof()
        for h3_event in self.h3.handle_event(event):
            self._h3_event(h3_event)

    def _h3_event(self, event: H3Event) -> None:
        if isinstance(event, HeadersReceived) and event.stream_id in self._responses:
            future = self._responses[event.stream_id]
            if not future.done():
                future.set_result(dict(event.headers))
        elif isinstance(event, WebTransportStreamDataReceived):
            stream = self.streams.get(event.stream_id)
            if stream is not None:
                stream.reader.feed_data(event.data)
                if event.stream_ended:
                    stream.reader.feed_eof()
        elif isinstance(event, DatagramReceived):
            self.datagrams.put_nowait(event.data)
        elif isinstance(event, DataReceived) and event.stream_id in self._responses:
            self.connect_stream_bytes += event.data
            if event.stream_ended:
                self.session_ended.set()


@contextlib.asynccontextmanager
async def wt_connect(host: str, port: int, ca_file: str) -> AsyncIterator[WtClient]:
    config = QuicConfiguration(
        is_client=True,
        alpn_protocols=H3_ALPN,
        max_datagram_frame_size=65536,
        verify_mode=ssl.CERT_REQUIRED,
    )
    config.load_verify_locations(ca_file)
    async with connect(host, port, configuration=config, create_protocol=WtClient) as client:
        yield client  # type: ignore[misc]


# -- RPC calls by hand --


async def read_framed(stream: ClientStream) -> bytes:
    """One u32-length-prefixed message (the open response)."""
    size = int.from_bytes(await stream.reader.readexactly(4), "little")
    return await stream.reader.readexactly(size)


async def read_lane_frames(stream: ClientStream) -> list[tuple[int, bytes]]:
    """Every lane frame until the end of the stream."""
    frames = []
    while head := await stream.reader.read(4):
        head += await stream.reader.readexactly(4 - len(head))
        size = int.from_bytes(head, "little")
        body = await stream.reader.readexactly(size)
        frames.append((body[0], body[1:]))
    return frames
