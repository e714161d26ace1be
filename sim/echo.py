"""The "/echo" session: a mirror for the WebTransport client's own tests."""

from __future__ import annotations

from .server import (
    MALFORMED_CONNECT_BYTES,
    WT_SESSION_GONE,
    Session,
    StreamResetError,
    WtStream,
    wt_error_code,
)

# A stream that opens with one of these does that instead of echoing.
_COMMANDS = (b"!reset", b"!close", b"!malformed", b"!hold", b"!gone")
RESET_APP_ERROR = 7


class EchoSession(Session):
    def stream_opened(self, stream: WtStream) -> None:
        self.spawn(self._serve(stream))

    def datagram_received(self, data: bytes) -> None:
        self.send_datagram(data)

    async def _serve(self, stream: WtStream) -> None:
        try:
            head = await self._read_head(stream)
            command = next((c for c in _COMMANDS if head.startswith(c)), None)
            if command is None:
                await self._echo(stream, head)
            else:
                await self._run(command, stream)
        except StreamResetError as exc:
            # Mirror the reset as the FIN is mirrored.
            stream.reset(exc.code)

    async def _read_head(self, stream: WtStream) -> bytes:
        """Reads until the first bytes are a command or can no longer become one."""
        head = b""
        while any(c.startswith(head) and c != head for c in _COMMANDS):
            chunk = await stream.read_some()
            if not chunk:
                break
            head += chunk
        return head

    async def _echo(self, stream: WtStream, head: bytes) -> None:
        chunk = head
        while chunk:
            stream.write(chunk)
            chunk = await stream.read_some()
        if stream.receive_ended:
            stream.finish()

    async def _run(self, command: bytes, stream: WtStream) -> None:
        if command == b"!reset":
            stream.reset(wt_error_code(RESET_APP_ERROR))
            stream.stop(wt_error_code(RESET_APP_ERROR))
        elif command == b"!gone":
            # What a server does to a stream whose session it no longer knows.
            stream.stop(WT_SESSION_GONE)
            stream.reset(WT_SESSION_GONE)
        elif command == b"!close":
            self.close()
        elif command == b"!malformed":
            self.write_raw_connect(MALFORMED_CONNECT_BYTES)
        elif command == b"!hold":
            while await stream.read_some():
                pass
