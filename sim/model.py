"""The account the platform handlers answer from: typed state, its transitions, and the
seeded data, all in this one module.

Every id and time comes from the model's seeded generator and clock, so one seed always
gives the same account, byte for byte. Each record has `wire()`, its value in the codec's
form, which is what handlers return; handlers change the state only through the methods
here, which raise `PlatformError` for what the platform would refuse.
"""

from __future__ import annotations

import random
import uuid
from dataclasses import dataclass, field
from typing import Any, ClassVar

from .errors import PlatformError, conflict

# 2023-11-14T22:13:20Z: the seeded clock starts here, so replies are repeatable.
EPOCH_MS = 1_700_000_000_000


class Ids:
    """Deterministic UUIDs. Version 7 (time-ordered, the creation time in its first 48 bits)
    for every platform resource, which is what the typed ids the client parses ("vm_...")
    encode; version 4 where only randomness matters."""

    def __init__(self, rng: random.Random):
        self._rng = rng

    def v4(self) -> uuid.UUID:
        return uuid.UUID(int=self._rng.getrandbits(128), version=4)

    def v7(self, unix_ms: int) -> uuid.UUID:
        # 48 bits of milliseconds, the version nibble 7, 12 random bits, the variant bits
        # 10, 62 random bits.
        rand = self._rng.getrandbits(74)
        value = ((unix_ms & ((1 << 48) - 1)) << 80 | 0x7 << 76 | (rand >> 62) << 64
                 | 0b10 << 62 | (rand & ((1 << 62) - 1)))
        return uuid.UUID(int=value)


class Clock:
    """The model's time: starts at EPOCH_MS and moves only when the model says so."""

    def __init__(self, start_ms: int = EPOCH_MS):
        self.ms = start_ms

    def now(self) -> int:
        return self.ms

    def advance(self, ms: int = 1000) -> int:
        self.ms += ms
        return self.ms


class Stateful:
    """A record with a status that moves by named events.

    Subclasses declare `TRANSITIONS = {(status, event): new status}` and keep their status in
    `status`; `apply(event)` moves it or raises Conflict for an event the status does not
    take. `what` names the record in that message.
    """

    TRANSITIONS: ClassVar[dict[tuple[str, str], str]] = {}
    status: str

    def what(self) -> str:
        return type(self).__name__.lower()

    def can(self, event: str) -> bool:
        return (self.status, event) in self.TRANSITIONS

    def apply(self, event: str) -> str:
        new = self.TRANSITIONS.get((self.status, event))
        if new is None:
            raise conflict(f"cannot {event} {self.what()} in status {self.status}")
        self.status = new
        return new


@dataclass
class User:
    id: uuid.UUID
    username: str
    display_name: str | None
    email: str | None
    created_at: int
    is_admin: bool = False

    def wire(self) -> dict[str, Any]:
        return {"id": self.id, "username": self.username, "display_name": self.display_name,
                "email": self.email, "created_at": self.created_at, "is_admin": self.is_admin}


@dataclass
class Region:
    id: uuid.UUID
    slug: str
    display_name: str
    status: str  # "active", "provisioning"

    def wire(self) -> dict[str, Any]:
        return {"id": self.id, "slug": self.slug, "display_name": self.display_name,
                "status": self.status}


@dataclass
class Model:
    """One account: its user and the regions it can place machines in."""

    ids: Ids
    clock: Clock
    user: User | None
    regions: list[Region] = field(default_factory=list)

    def region(self, slug: str) -> Region:
        found = next((r for r in self.regions if r.slug == slug), None)
        if found is None:
            raise PlatformError({"NotFound": {"resource": "Region", "identifier": slug}})
        return found

    @classmethod
    def seeded(cls, seed: int = 0) -> Model:
        ids = Ids(random.Random(seed))
        clock = Clock()
        user = User(ids.v7(clock.now()), "sim-user", "Sim User", "sim-user@example.test",
                    clock.now())
        regions = [
            Region(ids.v7(clock.now()), slug, name, status)
            for slug, name, status in (
                ("us-west-1", "US West 1", "active"),
                ("eu-central-1", "EU Central 1", "active"),
                ("ap-south-1", "AP South 1", "provisioning"),
            )
        ]
        return cls(ids=ids, clock=clock, user=user, regions=regions)
