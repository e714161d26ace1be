"""The in-memory account the platform handlers answer from."""

from __future__ import annotations

import random
import uuid
from dataclasses import dataclass, field
from typing import Any

# 2023-11-14T22:13:20Z: a fixed creation time keeps replies byte-for-byte repeatable.
_CREATED_AT_MS = 1_700_000_000_000


def _uuid(rng: random.Random) -> uuid.UUID:
    return uuid.UUID(int=rng.getrandbits(128), version=4)


@dataclass
class Account:
    """One account: its user and the regions it can place machines in.

    Every id comes from the seeded generator, so one seed always gives the same account.
    """

    user: dict[str, Any] | None
    regions: list[dict[str, Any]] = field(default_factory=list)

    @classmethod
    def seeded(cls, seed: int) -> Account:
        rng = random.Random(seed)
        user = {
            "id": _uuid(rng),
            "username": "sim-user",
            "display_name": "Sim User",
            "email": "sim-user@example.test",
            "created_at": _CREATED_AT_MS,
            "is_admin": False,
        }
        regions = [
            {"id": _uuid(rng), "slug": slug, "display_name": name, "status": status}
            for slug, name, status in (
                ("us-west-1", "US West 1", "active"),
                ("eu-central-1", "EU Central 1", "active"),
                ("ap-south-1", "AP South 1", "provisioning"),
            )
        ]
        return cls(user=user, regions=regions)
