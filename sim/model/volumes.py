"""The account's volumes and their snapshots."""

from __future__ import annotations

import uuid
from dataclasses import dataclass, field
from typing import Any


@dataclass
class VolumeSnapshot:
    id: uuid.UUID
    volume_id: uuid.UUID
    name: str
    manifest_timestamp: str
    created_at: int

    def wire(self) -> dict[str, Any]:
        return {"id": self.id, "volume_id": self.volume_id, "name": self.name,
                "manifest_timestamp": self.manifest_timestamp, "created_at": self.created_at}


@dataclass
class Volume:
    id: uuid.UUID
    name: str
    vm_id: uuid.UUID | None
    size_bytes: int
    created_at: int
    updated_at: int
    manifest_timestamp: str | None = None
    snapshots: list[VolumeSnapshot] = field(default_factory=list)

    def wire(self) -> dict[str, Any]:
        value = {"id": self.id, "name": self.name, "size_bytes": self.size_bytes,
                 "created_at": self.created_at, "updated_at": self.updated_at}
        if self.vm_id is not None:
            value["vm_id"] = self.vm_id
        if self.manifest_timestamp is not None:
            value["current_manifest_timestamp"] = self.manifest_timestamp
        return value
