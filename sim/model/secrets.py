"""The account's secrets and the copies machines hold."""

from __future__ import annotations

import uuid
from dataclasses import dataclass, field
from typing import Any

from ..errors import not_found
from .seeded import Clock


@dataclass
class StoredSecret:
    name: str
    created_at: int
    updated_at: int

    def wire(self) -> dict[str, Any]:
        return {"name": self.name, "created_at": self.created_at, "updated_at": self.updated_at}


@dataclass
class MachineSecretCopy:
    """A secret as one machine holds it; the value is kept only to show it is never sent back."""

    id: uuid.UUID
    name: str
    value: str
    inject_as: str  # "Env" or "File"
    created_at: int
    updated_at: int

    def wire(self) -> dict[str, Any]:
        return {"id": self.id, "name": self.name, "inject_as": self.inject_as,
                "created_at": self.created_at, "updated_at": self.updated_at}


@dataclass
class Secrets:
    """The account's secret store. Values are kept only to show they are never sent back."""

    clock: Clock
    stored: dict[str, StoredSecret] = field(default_factory=dict)
    values: dict[str, str] = field(default_factory=dict)

    def set(self, name: str, value: str, copies: int) -> dict[str, Any]:
        now = self.clock.advance(1)
        old = self.stored.get(name)
        self.values[name] = value
        if old is None:
            self.stored[name] = StoredSecret(name, now, now)
            return {"secret": self.stored[name].wire()}
        old.updated_at = now
        # Every machine holding a copy is running: the push reaches it at once.
        return {"secret": old.wire(),
                "rotation": {"vms_updated": copies, "files_refreshed": copies, "pending_next_boot": 0,
                             "failed_vms": [], "failed_regions": []}}

    def delete(self, name: str) -> None:
        if self.stored.pop(name, None) is None:
            raise not_found("Secret", name)
        self.values.pop(name, None)

    @classmethod
    def seeded(cls, clock: Clock) -> Secrets:
        t = clock.now()
        secrets = cls(clock)
        for name in ("DATABASE_URL", "STRIPE_KEY"):
            secrets.stored[name] = StoredSecret(name, t, t)
            secrets.values[name] = f"seeded-{name.lower()}"
        return secrets
