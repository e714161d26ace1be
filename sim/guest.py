"""The guest inside each machine, as the agent and the platform's guest operations see it:
files with their mode and modification time, the chunks the guest holds (by their BLAKE3
digest, computed here so a write's check trusts nothing the client says), the live log
captures, and the processes started without waiting.

One `Guest` per machine (`Machine.guest`); everything runs on the simulator's one event loop.
"""

from __future__ import annotations

import asyncio
import posixpath
import time
from collections.abc import AsyncIterator
from dataclasses import dataclass, field
from typing import Any

import blake3

from .errors import PlatformError, invalid_request, not_found, unauthorized

# A regular file's type bits, and a directory's.
S_IFREG = 0o100000
S_IFDIR = 0o040000

# The wire names of the log captures, as the codec gives them.
LOG_STREAMS = ("Kernel", "LegacyWorkload", "Platform", "Workload", "Diagnostic")

# A directory whose listing is fixed, with the entries a real guest rarely shows: a name
# with a slash, the two dot entries, a symbolic link, times before the epoch, a size past
# the signed 64-bit range.
FIXTURE_DIR = "/fixture"
FIXTURE_ENTRIES: list[dict[str, Any]] = [
    {"name": "/etc/x", "size": 3, "mode": S_IFREG | 0o644, "mtime_ns": 1_700_000_000_123_456_789,
     "is_dir": False},
    {"name": ".", "size": 4096, "mode": S_IFDIR | 0o755, "mtime_ns": 0, "is_dir": True},
    {"name": "..", "size": 4096, "mode": S_IFDIR | 0o755, "mtime_ns": 0, "is_dir": True},
    {"name": "link", "size": 7, "mode": 0o120777, "mtime_ns": -1, "is_dir": False},
    {"name": "old", "size": 1, "mode": S_IFREG | 0o600, "mtime_ns": -1_000_001, "is_dir": False},
    {"name": "huge", "size": 2**64 - 1, "mode": S_IFREG | 0o644, "mtime_ns": 5, "is_dir": False},
]


def digest(data: bytes) -> bytes:
    return blake3.blake3(data).digest()


def missing_path(path: str) -> PlatformError:
    return not_found("Vm", path)


@dataclass
class GuestFile:
    data: bytes
    mode: int = S_IFREG | 0o644
    mtime_ns: int = 0


class LogCapture:
    """One capture: every chunk written to it, in order, and a wake-up for followers."""

    def __init__(self) -> None:
        self.chunks: list[bytes] = []
        self.ended = False
        self._changed = asyncio.Event()

    def append(self, data: bytes) -> None:
        self.chunks.append(bytes(data))
        self._wake()

    def end(self) -> None:
        """Followers get what is recorded, then their stream ends."""
        self.ended = True
        self._wake()

    def _wake(self) -> None:
        self._changed.set()
        self._changed = asyncio.Event()

    async def follow(self) -> AsyncIterator[bytes]:
        """The recorded chunks, then each new one as it is appended, until the capture ends."""
        sent = 0
        while True:
            while sent < len(self.chunks):
                sent += 1
                yield self.chunks[sent - 1]
            if self.ended:
                return
            await self._changed.wait()


@dataclass
class Guest:
    files: dict[str, GuestFile] = field(default_factory=dict)
    dirs: set[str] = field(default_factory=lambda: {"/", "/etc", "/root", "/srv", "/tmp",
                                                    FIXTURE_DIR})
    chunks: dict[bytes, bytes] = field(default_factory=dict)  # BLAKE3 digest -> bytes
    logs: dict[str, LogCapture] = field(default_factory=dict)
    spawned: list[dict[str, Any]] = field(default_factory=list)
    spawn_keys: dict[str, int] = field(default_factory=dict)  # idempotency key -> pid
    next_pid: int = 4000
    # The missing indices (or a platform error) the next write's preflight answers with,
    # in place of the chunk store's answer; used once.
    preflight: Any = None

    # -- files --

    def file(self, path: str) -> GuestFile:
        found = self.files.get(path)
        if found is None:
            raise missing_path(path)
        return found

    def write(self, path: str, data: bytes, mode: int | None = None) -> None:
        parent = posixpath.dirname(path) or "/"
        if not path.startswith("/") or parent not in self.dirs:
            raise missing_path(parent)
        if path in self.dirs:
            raise invalid_request(f"{path} is a directory")
        old = self.files.get(path)
        file_mode = S_IFREG | (mode & 0o7777) if mode is not None else \
            (old.mode if old is not None else S_IFREG | 0o644)
        self.files[path] = GuestFile(bytes(data), file_mode, time.time_ns())

    def listing(self, path: str) -> list[dict[str, Any]]:
        if path.rstrip("/") == FIXTURE_DIR:
            return [dict(e) for e in FIXTURE_ENTRIES]
        directory = path.rstrip("/") or "/"
        if directory not in self.dirs:
            raise missing_path(path)
        entries = []
        for d in sorted(self.dirs):
            if d != directory and posixpath.dirname(d) == directory:
                entries.append({"name": posixpath.basename(d), "size": 4096,
                                "mode": S_IFDIR | 0o755, "mtime_ns": 0, "is_dir": True})
        for p, f in sorted(self.files.items()):
            if posixpath.dirname(p) == directory:
                entries.append({"name": posixpath.basename(p), "size": len(f.data),
                                "mode": f.mode, "mtime_ns": f.mtime_ns, "is_dir": False})
        return entries

    # -- the chunk store --

    def missing(self, hashes: list[bytes]) -> list[int]:
        """The index of the first chunk of each content the store lacks."""
        asked: set[bytes] = set()
        out = []
        for i, h in enumerate(hashes):
            if h not in self.chunks and h not in asked:
                asked.add(h)
                out.append(i)
        return out

    def store(self, data: bytes) -> bytes:
        h = digest(data)
        self.chunks[h] = bytes(data)
        return h

    # -- logs and processes --

    def capture(self, stream: str) -> LogCapture:
        if stream not in self.logs:
            self.logs[stream] = LogCapture()
        return self.logs[stream]

    def spawn(self, command: list[str], working_dir: str | None) -> int:
        self.next_pid += 1
        self.spawned.append({"pid": self.next_pid, "command": list(command),
                             "working_dir": working_dir})
        return self.next_pid

    # -- the control channel --

    def control(self, doc: dict[str, Any]) -> dict[str, Any]:
        """{"put": {"path", "hex" | "text", "mode"?}} writes a file; {"get": path} reads one
        (hex, mode, mtime_ns); {"mkdir": path}; {"append_log": {"stream", "hex" | "text"}}
        adds to a capture and {"end_log": stream} ends it; {"preflight": [...] | error}
        answers the next write; {"forget_chunks": true} empties the chunk store. Always
        answers the chunk count and the spawned processes."""
        out: dict[str, Any] = {}
        if "mkdir" in doc:
            self.dirs.add(doc["mkdir"].rstrip("/") or "/")
        if "put" in doc:
            put = doc["put"]
            data = bytes.fromhex(put["hex"]) if "hex" in put else put.get("text", "").encode()
            self.write(put["path"], data, put.get("mode"))
        if "get" in doc:
            f = self.file(doc["get"])
            out["file"] = {"hex": f.data.hex(), "mode": f.mode, "mtime_ns": f.mtime_ns}
        if "append_log" in doc:
            entry = doc["append_log"]
            data = bytes.fromhex(entry["hex"]) if "hex" in entry else entry["text"].encode()
            self.capture(entry["stream"]).append(data)
        if "end_log" in doc:
            self.capture(doc["end_log"]).end()
        if "preflight" in doc:
            self.preflight = doc["preflight"]
        if doc.get("forget_chunks"):
            self.chunks.clear()
        out["chunk_count"] = len(self.chunks)
        out["spawned"] = list(self.spawned)
        return out


# -- the capability a client presents to a machine's agent --

def audience_kind(audience: Any) -> str:
    """The service an audience names: its variant ("Exec", "Shell", "PortForward", ...)."""
    return audience if isinstance(audience, str) else next(iter(audience))


def capability(vm_id: Any, audience: Any) -> str:
    """The bearer token "vm.connect_token" mints: it names the machine and the service it
    was asked for, with the audience's values (a forward's port) after the service."""
    kind = audience_kind(audience)
    values = [] if isinstance(audience, str) else [str(v) for v in (audience[kind] or {}).values()]
    return "-".join(["sim-capability", str(vm_id), kind, *values])


def check_capability(authorization: str | None, vm_id: Any, kind: str) -> None:
    """Refuses (Unauthorized) an agent call whose bearer capability was not minted for this
    machine and this kind of service, before the agent serves anything. A forward's port is
    not compared: the agent serves the port of the plan the platform returned, which the
    platform may have changed."""
    expected = f"Bearer sim-capability-{vm_id}-{kind}"
    if authorization != expected and not (authorization or "").startswith(expected + "-"):
        raise unauthorized(f"the capability does not allow {kind} on machine {vm_id}")
