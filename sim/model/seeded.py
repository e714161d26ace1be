"""Every id and time the account holds, drawn from its seed: the same seed gives the same
account, byte for byte."""

from __future__ import annotations

import random
import uuid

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
