"""What every connection of both endpoints and the control channel share."""

from __future__ import annotations

import itertools
from collections.abc import Callable
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

from .call import Lanes
from .codec import Codec, Operation, Schema
from .faults import CallPlan, RequestLog
from .handlers import Handler, registry
from .model import Model


@dataclass(frozen=True)
class AgentInfo:
    """Where the agent endpoint listens and the SHA-256 of its certificate (hex)."""

    host: str
    port: int
    fingerprint: str


@dataclass
class SimState:
    """Everything runs on one event loop, so nothing here is locked."""

    codec: Codec
    seed: int = 0
    schema_path: Path | None = None
    model: Model = field(init=False)
    handlers: dict[str, Handler] = field(default_factory=registry)
    plan: CallPlan = field(default_factory=CallPlan)
    log: RequestLog = field(default_factory=RequestLog)
    agent: AgentInfo | None = None  # set once the agent endpoint listens
    # What befalls each of the next sessions as soon as it is accepted, in order:
    # "drain" (asked to drain) or ("close", code, reason) (closed with that capsule); or,
    # ("refuse", status), its request refused with that status instead; or "hold", its
    # request left unanswered until the control command `release_sessions`.
    session_ends: list[Any] = field(default_factory=list)
    # The answers of the session requests held so far, in arrival order.
    held_sessions: list[Callable[[], None]] = field(default_factory=list)
    # How to stall again, or let flow, the stream of each call with the fault "stall", by
    # the call's log seq (the control command `credit`).
    credit: dict[int, Callable[[bool], None]] = field(default_factory=dict)
    _trace_ids: itertools.count = field(default_factory=lambda: itertools.count(1))

    def __post_init__(self) -> None:
        self.model = Model.seeded(self.seed)

    @classmethod
    def from_schema(cls, schema: Schema, seed: int = 0, schema_path: Path | None = None) -> SimState:
        return cls(Codec(schema), seed, schema_path)

    def operation(self, op: str) -> Operation | None:
        return self.codec.schema.operations.get(op)

    def lanes(self, op: str) -> Lanes:
        handler = self.handlers.get(op)
        if handler is not None and handler.lanes is not None:
            return handler.lanes
        info = self.operation(op)
        return Lanes.from_json(info.lanes if info is not None else None)

    def target(self, op: str) -> str | None:
        """"platform" or "agent": the only endpoint that answers the operation; None for
        the test-only operations, which both answer."""
        handler = self.handlers.get(op)
        if handler is not None and handler.target is not None:
            return handler.target
        info = self.operation(op)
        return info.target if info is not None else None

    def next_trace_id(self) -> str:
        return f"{next(self._trace_ids):032x}"

    def reset(self) -> None:
        """Back to the seeded state: the model, no faults or scripts, an empty log."""
        self.model = Model.seeded(self.seed)
        self.plan.clear()
        self.log.clear()
        self.session_ends.clear()
        self.credit.clear()
        self.release_sessions()

    def release_sessions(self) -> int:
        """Answers every held session request; returns how many there were."""
        held, self.held_sessions = self.held_sessions, []
        for answer in held:
            answer()
        return len(held)

