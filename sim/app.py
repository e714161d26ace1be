"""The simulator's two endpoints and its control commands, over the shared state."""

from __future__ import annotations

import functools
from pathlib import Path
from typing import Any, Callable

from .codec import Schema
from .echo import EchoSession
from .errors import PlatformError
from .faults import Fault
from .rpc import RpcSession, check_script
from .script import Script
from .shells import control as shells_control
from .server import SessionFactory
from .state import AgentInfo, SimState

__all__ = ["AgentInfo", "Simulator"]


class Simulator:
    """The routes of both endpoints and the control channel's commands."""

    def __init__(self, schema: Schema, seed: int = 0, schema_path: Path | None = None):
        self.state = SimState.from_schema(schema, seed, schema_path)
        # The CLOSE capsules clients sent: path, code, reason.
        self.session_closes: list[dict[str, Any]] = []

    @property
    def agent(self) -> AgentInfo | None:
        return self.state.agent

    @agent.setter
    def agent(self, info: AgentInfo) -> None:
        self.state.agent = info

    def routes(self, endpoint: str) -> dict[str, SessionFactory]:
        return {"/echo": EchoSession, "/rpc": functools.partial(RpcSession, self.state, endpoint)}

    def refusal(self) -> str | None:
        """The status that refuses the session about to be accepted, when the first end
        queued for the next sessions is a refusal."""
        ends = self.state.session_ends
        if ends and isinstance(ends[0], tuple) and ends[0][0] == "refuse":
            return ends.pop(0)[1]
        return None

    def hold(self, answer: Callable[[], None]) -> bool:
        """Keeps the answer of the session request about to be answered, when the first end
        queued for the next sessions is a hold."""
        ends = self.state.session_ends
        if ends and ends[0] == "hold":
            ends.pop(0)
            self.state.held_sessions.append(answer)
            return True
        return False

    def control(self, request: dict[str, Any]) -> dict[str, Any]:
        state = self.state
        cmd = request.get("cmd")
        if cmd == "fault":
            spec = request.get("fault")
            fault = Fault.parse(spec) if spec is not None else None
            state.plan.set_fault(request["op"], request.get("attempt"), fault)
            return {"ok": True}
        if cmd == "script":
            op = request["op"]
            spec = request.get("script")
            script = Script.parse(spec) if spec is not None else None
            if script is not None:
                check_script(state, op, script)
            state.plan.set_script(op, request.get("attempt"), script)
            return {"ok": True}
        if cmd == "log":
            # Optionally only the calls of one operation, each with only the fields and the
            # notes named: a test that reads the log again and again asks for what it reads,
            # since encoding every request's bytes each time would keep the loop busy.
            entries = state.log.entries
            if request.get("op") is not None:
                entries = [e for e in entries if e["op"] == request["op"]]
            if request.get("fields") is not None:
                fields = request["fields"]
                entries = [{k: e[k] for k in fields if k in e} for e in entries]
            if request.get("notes") is not None:
                keys = request["notes"]
                entries = [{**e, "notes": {k: e["notes"][k] for k in keys if k in e["notes"]}}
                           for e in entries]
            return {"ok": True, "log": entries}
        if cmd == "notes":
            op = request["op"]
            return {"ok": True, "notes": [e.get("notes", {}) for e in state.log.entries
                                          if e.get("op") == op]}
        if cmd == "closes":
            return {"ok": True, "closes": self.session_closes}
        if cmd == "reset":
            state.reset()
            self.session_closes.clear()
            return {"ok": True}
        if cmd == "model":
            # Reads, and with machine/snapshot/set patches, the machines and snapshots:
            # a rename behind the client's back, a vanished snapshot, a slow boot.
            if "set" in request:
                state.model.fleet.patch(request)
            return {"ok": True, "model": state.model.fleet.view()}
        if cmd == "shells":
            return shells_control(state.model)
        if cmd == "guest":
            # The guest of one machine: its files, logs, chunk store and processes.
            try:
                guest = state.model.fleet.find(request["machine"]).guest
                return {"ok": True, **guest.control(request)}
            except PlatformError as exc:
                return {"ok": False, "error": f"PlatformError: {exc.error}"}
        if cmd == "store":
            # A region's content store: its chunk count and each source's files.
            return {"ok": True, "store": state.model.content_store(request["region"]).view()}
        if cmd == "switch_yields":
            # What "vm.switch" yields until the next reset (null: the default list).
            state.model.switch_yields = request.get("yields")
            return {"ok": True}
        if cmd == "drain_sessions":
            state.session_ends.extend(["drain"] * int(request["count"]))
            return {"ok": True}
        if cmd == "refuse_sessions":
            status = str(request.get("status", "503"))
            if not (len(status) == 3 and status.isdigit() and status[0] in "45"):
                return {"ok": False, "error": f"not a refusing status: {status!r}"}
            state.session_ends.extend([("refuse", status)] * int(request["count"]))
            return {"ok": True}
        if cmd == "hold_sessions":
            # The next sessions' requests wait, unanswered, for `release_sessions`.
            state.session_ends.extend(["hold"] * int(request["count"]))
            return {"ok": True}
        if cmd == "release_sessions":
            return {"ok": True, "released": state.release_sessions()}
        if cmd == "held_sessions":
            return {"ok": True, "held": len(state.held_sessions)}
        if cmd == "close_sessions":
            end = ("close", int(request.get("code", 0)), str(request.get("reason", "")))
            state.session_ends.extend([end] * int(request["count"]))
            return {"ok": True}
        if cmd == "credit":
            credit = state.credit.get(int(request["seq"]))
            if credit is None:
                return {"ok": False, "error": f"no stalled call {request['seq']}"}
            stop = request.get("stop")
            credit(bool(request["stalled"]), None if stop is None else int(stop))
            return {"ok": True}
        if cmd == "info":
            return {"ok": True, "schema": str(state.schema_path) if state.schema_path else "builtin",
                    "seed": state.seed, "operations": sorted(state.handlers)}
        raise ValueError(f"unknown command {cmd!r}")
