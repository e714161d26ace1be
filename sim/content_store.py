"""Each region's content store: chunks by their BLAKE3 digest, and the source trees uploaded
into it, rebuilt file by file from their chunks."""

from __future__ import annotations

import hashlib
import uuid
from dataclasses import dataclass, field
from typing import Any


@dataclass
class StoredFile:
    path: str
    mode: int
    link_target: str | None
    data: bytes

    def view(self) -> dict[str, Any]:
        return {"path": self.path, "mode": self.mode, "link_target": self.link_target,
                "size": len(self.data), "sha256": hashlib.sha256(self.data).hexdigest()}


@dataclass
class Source:
    id: uuid.UUID
    cas_hash: str
    files: list[StoredFile]


@dataclass
class ContentStore:
    chunks: dict[bytes, bytes] = field(default_factory=dict)  # digest -> bytes
    sources: dict[uuid.UUID, Source] = field(default_factory=dict)

    def add_source(self, ids: Any, files: list[StoredFile]) -> Source:
        """Stores a rebuilt tree; its hash covers every path, mode, link target and byte."""
        digest = hashlib.sha256()
        for f in files:
            digest.update(f"{f.path}\0{f.mode}\0{f.link_target or ''}\0{len(f.data)}\0".encode())
            digest.update(f.data)
        source = Source(ids.v4(), "sha256:" + digest.hexdigest(), files)
        self.sources[source.id] = source
        return source

    def view(self) -> dict[str, Any]:
        return {"chunks": len(self.chunks),
                "sources": {str(s.id): {"cas_hash": s.cas_hash, "files": [f.view() for f in s.files]}
                            for s in self.sources.values()}}
