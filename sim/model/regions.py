"""The regions an account can place machines in."""

from __future__ import annotations

import uuid
from dataclasses import dataclass
from typing import Any


@dataclass
class Region:
    id: uuid.UUID
    slug: str
    display_name: str
    status: str  # "active", "provisioning"

    def wire(self) -> dict[str, Any]:
        return {"id": self.id, "slug": self.slug, "display_name": self.display_name,
                "status": self.status}
