"""Scripted calls: what a call sends, step by step, in place of its handler.

A script is `{"steps": [step, ...]}`. A step is an object whose one step key names what it
does; `gap` (seconds, on any step) waits before it. Values are in the codec's JSON form
(see codec.py), with `{"$unknown": n}` for any enum index and `{"$chain": ...}` for a
chain of nested messages, so a script can also send what the client must refuse.

| step | parameters | what it sends |
|---|---|---|
| `{"reply": value}` | | the success reply on the reply lane (through the call's fault) |
| `{"error": error}` | | the platform error as the reply |
| `{"yield": item}` | | one item on the item lane |
| `{"bytes": "hex"}` | | a chunk on the byte lane |
| `{"frame": lane}` | `hex` "" | a lane frame with these payload bytes, on any lane |
| `{"raw": "hex"}` | | bytes outside the lane framing |
| `{"hold": seconds}` | `heartbeat` null, `beat` null | waits (null: until the client goes); with `heartbeat`, every that many seconds the item `beat`, or a trace event |
| `{"silence": seconds}` | | waits sending nothing (null: until the client goes) |
| `{"reset": code}` | | resets the stream with WebTransport error `code`; the script ends |
| `{"stop": code}` | | STOP_SENDING with WebTransport error `code`: the client's data is read no more; our side goes on |
| `{"end": null}` | | ends the stream (FIN) now; the script ends |
| `{"close": null}` | `code` null, `reason` "", `connection` false | ends the whole session (with a `code`: a CLOSE capsule of that code and the `reason` bytes, hex, first; with `connection`: the QUIC connection, with application error `code` and that reason phrase); the script ends |

When the steps run out the stream ends (FIN), whether or not a reply was sent.
"""

from __future__ import annotations

import asyncio
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from .call import Call

# step key -> its other parameters, with their defaults.
STEPS: dict[str, dict[str, Any]] = {
    "reply": {},
    "error": {},
    "yield": {},
    "bytes": {},
    "frame": {"hex": ""},
    "raw": {},
    "hold": {"heartbeat": None, "beat": None},
    "silence": {},
    "reset": {},
    "stop": {},
    "end": {},
    "close": {"code": None, "reason": "", "connection": False},
}
_FINAL = ("reset", "end", "close")


@dataclass(frozen=True)
class Step:
    kind: str
    arg: Any
    params: dict[str, Any]
    gap: float = 0.0

    @classmethod
    def parse(cls, spec: Any) -> Step:
        if not isinstance(spec, dict):
            raise ValueError(f"a step is an object, not {spec!r}")
        kinds = [k for k in spec if k in STEPS]
        if len(kinds) != 1:
            raise ValueError(f"a step names one of {', '.join(STEPS)}; got {sorted(spec)}")
        kind = kinds[0]
        params = {k: v for k, v in spec.items() if k not in (kind, "gap")}
        unknown = set(params) - set(STEPS[kind])
        if unknown:
            raise ValueError(f"step {kind!r} takes no {', '.join(sorted(unknown))}")
        gap = spec.get("gap") or 0.0
        if not isinstance(gap, (int, float)) or gap < 0:
            raise ValueError(f"gap must be a number of seconds, not {gap!r}")
        step = cls(kind, spec[kind], {**STEPS[kind], **params}, float(gap))
        if kind in ("bytes", "raw"):
            bytes.fromhex(step.arg)
        if kind == "frame":
            if not isinstance(step.arg, int) or not 0 <= step.arg <= 255:
                raise ValueError(f"a frame's lane is 0 to 255, not {step.arg!r}")
            bytes.fromhex(params.get("hex", ""))
        if kind in ("reset", "stop") and (not isinstance(step.arg, int) or not 0 <= step.arg <= 255):
            raise ValueError(f"a {kind} code is 0 to 255, not {step.arg!r}")
        if kind == "close":
            code = step.params["code"]
            if code is not None and (not isinstance(code, int) or not 0 <= code < 1 << 32):
                raise ValueError(f"a close code is 0 to 2^32 - 1, not {code!r}")
            bytes.fromhex(step.params["reason"])
        if kind in ("hold", "silence") and step.arg is not None and not isinstance(step.arg, (int, float)):
            raise ValueError(f"{kind} takes seconds or null, not {step.arg!r}")
        return step


@dataclass(frozen=True)
class Script:
    steps: tuple[Step, ...]
    # Reply payloads as `check` encoded them, by step index: a large scripted reply is
    # encoded once, not on every call it answers.
    encoded: dict[int, bytes] = field(default_factory=dict, compare=False)

    @classmethod
    def parse(cls, spec: Any) -> Script:
        if not isinstance(spec, dict) or set(spec) - {"steps"}:
            raise ValueError('a script is {"steps": [...]}')
        steps = spec.get("steps")
        if not isinstance(steps, list):
            raise ValueError("a script's steps are a list")
        return cls(tuple(Step.parse(s) for s in steps))

    def check(self, encode: Any) -> None:
        """Encodes every value once (`encode(kind, value)`), so that a value the operation
        cannot carry is refused when the script is set, not when the call comes."""
        for i, step in enumerate(self.steps):
            try:
                if step.kind in ("reply", "error", "yield"):
                    payload = encode(step.kind, step.arg)
                    if step.kind == "reply" and payload is not None:
                        self.encoded[i] = payload
                elif step.kind == "hold" and step.params["beat"] is not None:
                    encode("yield", step.params["beat"])
            except Exception as exc:
                raise ValueError(f"step {i} ({step.kind}): {exc}") from exc

    async def run(self, call: Call) -> None:
        """Runs the steps; then notes `steps_done`, so a test can tell that everything the
        script sends has been written (and taken by the client's flow control)."""
        for i, step in enumerate(self.steps):
            if step.gap:
                await asyncio.sleep(step.gap)
            if call.ended:
                break
            await _run_step(call, step, self.encoded.get(i))
            if step.kind in _FINAL:
                break
        call.note("steps_done", True)


async def _run_step(call: Call, step: Step, encoded: bytes | None) -> None:
    kind, arg = step.kind, step.arg
    if kind == "reply":
        await call.reply(arg, encoded=encoded)
    elif kind == "error":
        await call.fail(arg)
    elif kind == "yield":
        await call.yield_(arg)
    elif kind == "bytes":
        await call.send_bytes(bytes.fromhex(arg))
    elif kind == "frame":
        call.send(arg, bytes.fromhex(step.params["hex"]))
    elif kind == "raw":
        call.write_raw(bytes.fromhex(arg))
    elif kind == "hold":
        await call.hold(arg, heartbeat=step.params["heartbeat"], beat=step.params["beat"])
    elif kind == "silence":
        await call.hold(arg)
    elif kind == "reset":
        call.reset(arg)
    elif kind == "stop":
        call.stop_input(arg)
    elif kind == "end":
        call.finish()
    elif kind == "close":
        call.close_session(step.params["code"], bytes.fromhex(step.params["reason"]),
                           bool(step.params["connection"]))
