"""The simulator's shared state, the routes of its two endpoints and its control commands."""

from __future__ import annotations

import functools
import itertools
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from .codec import Codec, Schema
from .echo import EchoSession
from .faults import Fault, FaultPlan, RequestLog
from .handlers import registry
from .model import Account
from .rpc import RpcSession
from .server import SessionFactory


@dataclass(frozen=True)
class AgentInfo:
    """Where the agent endpoint listens and the SHA-256 of its certificate (hex)."""

    host: str
    port: int
    fingerprint: str


class Simulator:
    """State shared by every connection of both endpoints and by the control channel.

    Everything runs on one event loop, so nothing here is locked.
    """

    def __init__(self, schema: Schema, seed: int = 0, schema_path: Path | None = None):
        self.codec = Codec(schema)
        self.schema_path = schema_path
        self.seed = seed
        self.account = Account.seeded(seed)
        self.handlers = registry()
        self.faults = FaultPlan()
        self.log = RequestLog()
        # The CLOSE capsules clients sent: path, code, reason.
        self.session_closes: list[dict[str, Any]] = []
        self._trace_ids = itertools.count(1)
        self.agent: AgentInfo | None = None  # set once the agent endpoint listens

    def routes(self, endpoint: str) -> dict[str, SessionFactory]:
        return {"/echo": EchoSession, "/rpc": functools.partial(RpcSession, self, endpoint)}

    def reply_type(self, op: str) -> str | None:
        """The success type of an operation's reply; None for the empty value."""
        info = self.codec.schema.operations.get(op)
        return info.reply if info is not None else None

    def next_trace_id(self) -> str:
        return f"{next(self._trace_ids):032x}"

    def control(self, request: dict[str, Any]) -> dict[str, Any]:
        cmd = request.get("cmd")
        if cmd == "fault":
            spec = request.get("fault")
            fault = Fault.parse(spec) if spec is not None else None
            self.faults.set(request["op"], request.get("attempt"), fault)
            return {"ok": True}
        if cmd == "log":
            return {"ok": True, "log": self.log.entries}
        if cmd == "notes":
            op = request["op"]
            return {"ok": True, "notes": [e.get("notes", {}) for e in self.log.entries
                                          if e.get("op") == op]}
        if cmd == "closes":
            return {"ok": True, "closes": self.session_closes}
        if cmd == "reset":
            self.faults.clear()
            self.log.clear()
            self.session_closes.clear()
            return {"ok": True}
        if cmd == "info":
            return {"ok": True, "schema": str(self.schema_path) if self.schema_path else "builtin",
                    "seed": self.seed, "operations": sorted(self.handlers)}
        raise ValueError(f"unknown command {cmd!r}")
