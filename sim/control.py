"""Control channel: one JSON object per line over TCP, each answered by one JSON line."""

from __future__ import annotations

import asyncio
import json
import logging
from collections.abc import Callable
from typing import Any

log = logging.getLogger("sim.control")

Handler = Callable[[dict[str, Any]], dict[str, Any]]


async def start_control(host: str, handler: Handler) -> tuple[asyncio.Server, int]:
    async def serve_client(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        try:
            while line := await reader.readline():
                if not line.strip():
                    continue
                writer.write(json.dumps(_answer(handler, line)).encode() + b"\n")
                await writer.drain()
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        finally:
            writer.close()

    # A command is one line, and a script may carry tens of megabytes of replies.
    server = await asyncio.start_server(serve_client, host, 0, limit=1 << 26)
    return server, server.sockets[0].getsockname()[1]


def _answer(handler: Handler, line: bytes) -> dict[str, Any]:
    try:
        request = json.loads(line)
        if not isinstance(request, dict):
            raise ValueError("a command is a JSON object")
        return handler(request)
    except (ValueError, KeyError, TypeError) as exc:
        # A scripting mistake in a test is answered, not fatal to the simulator.
        return {"ok": False, "error": f"{type(exc).__name__}: {exc}"}
