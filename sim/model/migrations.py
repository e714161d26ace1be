"""Live migrations of machines between nodes."""

from __future__ import annotations

import uuid
from dataclasses import dataclass
from typing import Any


TERMINAL_PHASES = ("Completed", "Failed", "Cancelled")


@dataclass
class Migration:
    migration_id: uuid.UUID
    vm_id: uuid.UUID
    source_node_id: uuid.UUID
    target_node_id: uuid.UUID
    phase: str  # the codec's variant name: "Planning", ..., "Cancelled"
    created_at: int
    actual_pause_us: int | None = None
    bytes_transferred: int | None = None
    failure_reason: str | None = None
    blackout_us: int | None = None

    def in_flight(self) -> bool:
        return self.phase not in TERMINAL_PHASES

    def wire(self) -> dict[str, Any]:
        value = {"migration_id": self.migration_id, "vm_id": self.vm_id,
                 "source_node_id": self.source_node_id, "target_node_id": self.target_node_id,
                 "phase": self.phase, "created_at": self.created_at}
        for name in ("actual_pause_us", "bytes_transferred", "failure_reason", "blackout_us"):
            if getattr(self, name) is not None:
                value[name] = getattr(self, name)
        return value
