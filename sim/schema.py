"""Where the simulator's schema comes from."""

from __future__ import annotations

from functools import cache
from pathlib import Path

from .codec import Schema

BUILTIN = Path(__file__).with_name("builtin_schema.json")
REPO_ROOT = Path(__file__).resolve().parent.parent


@cache
def builtin_schema() -> Schema:
    return Schema.load(BUILTIN)


def newest_dump(root: Path = REPO_ROOT) -> Path | None:
    """The most recently written schema dump of any build directory."""
    dumps = list((root / "build").glob("**/schema.json"))
    return max(dumps, key=lambda p: p.stat().st_mtime) if dumps else None


def load_schema(path: str | Path | None = None) -> tuple[Schema, Path | None]:
    """The built-in types overlaid with a dump's (the given one, else the newest build's).

    The built-in types stay underneath so that the handshake and error types the simulator
    itself needs are there even when a dump names them differently or leaves them out.
    """
    dump = Path(path) if path else newest_dump()
    if dump is None:
        return builtin_schema(), None
    return builtin_schema().merged(Schema.load(dump)), dump
