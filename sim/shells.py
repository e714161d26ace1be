"""The shell sessions of each machine's guest, as its agent keeps them: numbered from 1,
with session 0 the machine's console, always there. A session outlives the call that
opened it until its shell exits; the control command `shells` reads them back."""

from __future__ import annotations

import uuid
from dataclasses import dataclass, field
from typing import Any

from .errors import PlatformError, conflict

CONSOLE = 0
CONSOLE_COMMAND = ["console"]


@dataclass
class ShellSession:
    id: int
    command: list[str]
    attached: bool = False
    exited: bool = False
    size: tuple[int, int] = (0, 0)

    def info(self) -> dict[str, Any]:
        return {"id": self.id, "command": list(self.command), "attached": self.attached,
                "exited": self.exited}


@dataclass
class MachineShells:
    sessions: dict[int, ShellSession] = field(
        default_factory=lambda: {CONSOLE: ShellSession(CONSOLE, list(CONSOLE_COMMAND))})
    next_id: int = 1

    def create(self, command: list[str]) -> ShellSession:
        session = ShellSession(self.next_id, list(command))
        self.sessions[session.id] = session
        self.next_id += 1
        return session

    def attach(self, number: int) -> ShellSession:
        session = self.sessions.get(number)
        if session is None or session.exited:
            raise PlatformError({"NotFound": {"resource": "Vm", "identifier": f"shell session {number}"}})
        if session.attached:
            raise conflict(f"session {number} is attached to another client")
        return session

    def listing(self) -> list[dict[str, Any]]:
        return [s.info() for s in sorted(self.sessions.values(), key=lambda s: s.id)]


def shells_of(model: Any, vm_id: Any) -> MachineShells:
    """The sessions of machine `vm_id`, kept on the model so that a reset starts afresh."""
    registry: dict[uuid.UUID, MachineShells] = model.__dict__.setdefault("_shells", {})
    return registry.setdefault(uuid.UUID(str(vm_id)), MachineShells())


def control(model: Any) -> dict[str, Any]:
    """The `shells` control command: every machine's sessions that a call has touched."""
    registry: dict[uuid.UUID, MachineShells] = model.__dict__.get("_shells", {})
    return {"ok": True, "shells": {str(vm): shells.listing() for vm, shells in registry.items()}}
