"""The account's preview environments."""

from __future__ import annotations

import uuid
from dataclasses import dataclass, field
from typing import Any, ClassVar

from .stateful import Stateful


@dataclass
class Preview(Stateful):
    TRANSITIONS: ClassVar[dict[tuple[str, str], str]] = {
        ("running", "promote"): "promoted",
    }

    id: uuid.UUID
    image_tag: str
    status: str  # "starting", "running", "promoted"
    created_at: int
    fork_volumes: bool
    services: list[tuple[str, str]] = field(default_factory=list)  # (name, status)

    def healthy(self) -> int:
        return sum(1 for _, status in self.services if status == "healthy")

    def summary(self) -> dict[str, Any]:
        return {"id": self.id, "image_tag": self.image_tag, "status": self.status,
                "created_at": self.created_at, "service_count": len(self.services),
                "healthy_count": self.healthy()}

    def detail(self) -> dict[str, Any]:
        return {"id": self.id, "image_tag": self.image_tag, "status": self.status,
                "created_at": self.created_at,
                "services": [{"service_name": n, "status": s} for n, s in self.services]}
