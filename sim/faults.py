"""Faults as data (what to break, for which operation and attempt), the per-call plan of
faults and scripts, and the request log."""

from __future__ import annotations

import itertools
import time
from collections import Counter
from dataclasses import dataclass, field
from typing import Any

# kind -> the parameters it takes, with their defaults.
KINDS: dict[str, dict[str, Any]] = {
    # Answer the stream open with a rejection instead of running the operation.
    "reject": {"retryable": False, "reason": "Generic", "denied": None, "detail": None,
               "unsupported_method": None},
    # RESET_STREAM + STOP_SENDING with WebTransport application error `code`.
    "reset": {"code": 0, "stage": "reply"},
    # FIN after the accepted open, with no reply frame.
    "end_before_reply": {},
    # The reply frame twice.
    "double_reply": {},
    # A frame on a lane the operation does not use, before the reply.
    "unknown_lane": {"lane": 7},
    # Wait before answering (stage "open": before the open reply); notes `client_stopped`,
    # whether the client stopped reading meanwhile.
    "delay": {"seconds": 1.0, "stage": "reply"},
    # Never answer; the stream stays open until the client or the session ends it. A
    # client that stops reading is noted (`client_stopped`).
    "hold": {"stage": "reply"},
    # As "hold", with a server trace event every `seconds` meanwhile: a peer that keeps a
    # call alive by talking now and then.
    "trickle": {"seconds": 1.0, "stage": "end"},
    # The call's stream gets no flow-control credit beyond its first window (aioquic's
    # max_stream_data, 1 MiB): a client that sends more waits for room. Notes `stalled`
    # once the client has used the window up, then how the client lets the stream go
    # (`client_reset`, `client_stopped`); the call goes on as usual otherwise. The control
    # command `credit` lets the stream flow again, or stalls it anew.
    "stall": {},
    # End the whole WebTransport session instead of answering.
    "close_session": {"stage": "reply"},
    # Ask the client to drain the WebTransport session (it opens no new stream on it), then
    # answer as usual.
    "drain_session": {"stage": "reply"},
    # Reply with this platform error instead of the handler's result.
    "error": {"error": {"InternalError": {"detail": "injected fault"}}},
    # Write these bytes (hex) on the stream at the stage, then go on as usual: frames the
    # handlers never make, such as a length past the client's limit.
    "raw": {"hex": "", "stage": "reply"},
    # "ingest" only (sim/handlers/cas.py): presence answers that do not match the offer.
    "presence_extra": {},
    "presence_shift": {"batch": 1},
    "presence_stop": {"after": 0, "then": "hold",
                      "error": {"InternalError": {"detail": "injected fault"}}},
}
# "open": before the open reply; "reply": after the accepted open, before the reply;
# "end": after the reply, before the end of the stream.
STAGES = ("open", "reply", "end")


@dataclass(frozen=True)
class Fault:
    kind: str
    params: dict[str, Any]

    @classmethod
    def parse(cls, spec: dict[str, Any]) -> Fault:
        spec = dict(spec)
        kind = spec.pop("kind", None)
        if kind not in KINDS:
            raise ValueError(f"unknown fault kind {kind!r}; known: {', '.join(KINDS)}")
        unknown = set(spec) - set(KINDS[kind])
        if unknown:
            raise ValueError(f"fault {kind!r} takes no {', '.join(sorted(unknown))}")
        params = {**KINDS[kind], **spec}
        if params.get("stage", "reply") not in STAGES:
            raise ValueError(f"stage must be one of {STAGES}")
        if kind == "raw":
            bytes.fromhex(params["hex"])  # a bad value is refused now, not at the call
        return cls(kind, params)

    def __getitem__(self, name: str) -> Any:
        return self.params[name]

    def at(self, stage: str) -> bool:
        return self.params.get("stage", "reply") == stage

    def to_json(self) -> dict[str, Any]:
        return {"kind": self.kind, **self.params}


@dataclass
class CallPlan:
    """Faults and scripts by operation and attempt (the n-th call of that operation since
    the last reset, counting from 1); attempt None applies to every attempt that has none
    of its own."""

    faults: dict[tuple[str, int | None], Fault] = field(default_factory=dict)
    scripts: dict[tuple[str, int | None], Any] = field(default_factory=dict)
    attempts: Counter[str] = field(default_factory=Counter)

    def set_fault(self, op: str, attempt: int | None, fault: Fault | None) -> None:
        _put(self.faults, (op, attempt), fault)

    def set_script(self, op: str, attempt: int | None, script: Any) -> None:
        _put(self.scripts, (op, attempt), script)

    def next_call(self, op: str) -> tuple[int, Fault | None, Any]:
        """The call's attempt number, its fault and its script."""
        self.attempts[op] += 1
        attempt = self.attempts[op]
        return (attempt, _pick(self.faults, op, attempt), _pick(self.scripts, op, attempt))

    def scripted(self, op: str) -> bool:
        return any(key[0] == op for key in self.scripts)

    def clear(self) -> None:
        self.faults.clear()
        self.scripts.clear()
        self.attempts.clear()


def _put(table: dict[tuple[str, int | None], Any], key: tuple[str, int | None], value: Any) -> None:
    if value is None:
        table.pop(key, None)
    else:
        table[key] = value


def _pick(table: dict[tuple[str, int | None], Any], op: str, attempt: int) -> Any:
    found = table.get((op, attempt))
    return found if found is not None else table.get((op, None))


@dataclass
class RequestLog:
    entries: list[dict[str, Any]] = field(default_factory=list)
    _seq: itertools.count = field(default_factory=lambda: itertools.count(1))

    def record(self, **entry: Any) -> dict[str, Any]:
        """Appends an entry stamped with its sequence number and `t`, the time it arrived
        on the system's monotonic clock (CLOCK_MONOTONIC, which other processes on the
        machine read as `time.monotonic()` too)."""
        entry = {"seq": next(self._seq), "t": time.monotonic(), **entry}
        self.entries.append(entry)
        return entry

    def clear(self) -> None:
        self.entries.clear()
