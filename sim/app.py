"""The simulator's shared state and the routes of its two endpoints."""

from __future__ import annotations

from typing import Any

from .echo import EchoSession
from .server import SessionFactory


class Simulator:
    """State shared by every connection of both endpoints and by the control channel."""

    def __init__(self) -> None:
        pass

    def routes(self, endpoint: str) -> dict[str, SessionFactory]:
        return {"/echo": EchoSession}

    def control(self, request: dict[str, Any]) -> dict[str, Any]:
        cmd = request["cmd"]
        raise ValueError(f"unknown command {cmd!r}")
