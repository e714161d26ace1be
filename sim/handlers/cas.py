"""The content store's "ingest": a source tree offered as files and chunk digests on the
client's first lane, the bodies of the chunks the store lacks on its second.

Each `Chunks` frame is answered at once with one presence batch (a chunk is missing when the
store holds no chunk of that digest); each body is checked against its announced digest and
length; at `End` the totals are checked and the files are rebuilt from their chunks, which
must cover each file contiguously. Anything inconsistent is refused with InvalidRequest
naming it.

Notes: `frames` (kind, path, mode, link target, sequences, offsets, lengths, totals, in
order, readable as they arrive), `bodies` (sequences), `batches` (sizes), then `finished`
or `client_reset`.

Faults of this operation (besides the common ones, which act on the reply):
`presence_extra` one entry too many in every batch; `presence_shift` {batch} the sequences
of that batch (1-based) shifted by one; `presence_stop` {after, then, error} no answer after
`after` batches, then "hold" (until the client goes), "end" (FIN, no reply) or "error"
(that platform error as the reply).
"""

from __future__ import annotations

import asyncio
from typing import Any

import blake3

from ..call import Call, ClientReset
from ..content_store import StoredFile
from ..errors import PlatformError, invalid_request
from . import operation

FRAME = "ze_rpc::UploadFrame"
BODY = "ze_rpc::ChunkBody"
REFS_LANE, BODY_LANE = 0, 1


class _Upload:
    def __init__(self, call: Call):
        self.call = call
        self.store = call.model.content_store(call.request["region"])
        self.files: list[dict[str, Any]] = []  # path, mode, link_target, refs
        self.next_sequence = 0
        self.announced: dict[int, dict[str, Any]] = {}  # sequence -> ref, until held
        self.bodies: dict[int, bytes] = {}
        self.batches = 0
        self.frames: list[dict[str, Any]] = []
        self.body_log: list[int] = []
        self.sizes: list[int] = []
        self.holding = False
        fault = call.fault
        self.fault = fault if fault is not None and fault.kind.startswith("presence_") else None
        call.note("frames", self.frames)  # readable as they arrive

    def note(self) -> None:
        self.call.note("frames", self.frames)
        self.call.note("bodies", self.body_log)
        self.call.note("batches", self.sizes)

    async def frame(self, payload: bytes) -> dict[str, Any] | None:
        """Handles one refs frame; the totals when it is `End`."""
        frame = self.call.decode(FRAME, payload)
        (kind, value), = frame.items()
        if kind == "File":
            f = value["file"]
            link = f.get("link_target")
            self.frames.append({"kind": "File", "path": f["path"], "mode": f["mode"],
                                "link_target": link})
            self.files.append({"path": f["path"], "mode": f["mode"], "link_target": link,
                               "refs": []})
            return None
        if kind == "Chunks":
            await self.chunks(value["refs"]["refs"])
            return None
        done = value["done"]
        self.frames.append({"kind": "End", "total_bytes": done["total_bytes"],
                            "file_count": done["file_count"]})
        return done

    async def chunks(self, refs: list[dict[str, Any]]) -> None:
        self.frames.append({"kind": "Chunks", "sequences": [r["sequence"] for r in refs],
                            "offsets": [r["offset"] for r in refs],
                            "lengths": [r["length"] for r in refs]})
        if not self.files or self.files[-1]["link_target"] is not None:
            raise invalid_request("chunks offered before any regular file")
        current = self.files[-1]
        if not refs or len(refs) > 32:
            raise invalid_request(f"a chunk batch holds 1 to 32 chunks, not {len(refs)}")
        for ref in refs:
            if ref["sequence"] != self.next_sequence:
                raise invalid_request(f"chunk sequence {ref['sequence']}, expected "
                                      f"{self.next_sequence}")
            end = current["refs"][-1]["offset"] + current["refs"][-1]["length"] if current["refs"] else 0
            if ref["offset"] != end:
                raise invalid_request(f"chunk {ref['sequence']} of {current['path']} at offset "
                                      f"{ref['offset']}, expected {end}")
            self.next_sequence += 1
            current["refs"].append(ref)
        self.batches += 1
        self.sizes.append(len(refs))
        if self.holding:
            return
        entries = []
        for ref in refs:
            missing = bytes(ref["hash"]) not in self.store.chunks
            if missing:
                self.announced[ref["sequence"]] = ref
            entries.append({"sequence": ref["sequence"], "missing": missing})
        await self.answer(entries)

    async def answer(self, entries: list[dict[str, Any]]) -> None:
        fault = self.fault
        if fault is not None and fault.kind == "presence_stop" and self.batches > fault["after"]:
            self.note()
            then = fault["then"]
            if then == "hold":
                self.holding = True  # reads on, answering nothing, until the client goes
                return
            if then == "end":
                self.call.finish()
                raise _Stopped
            raise PlatformError(fault["error"])
        if fault is not None and fault.kind == "presence_extra":
            entries = entries + [{"sequence": self.next_sequence, "missing": False}]
        if fault is not None and fault.kind == "presence_shift" and self.batches == fault["batch"]:
            entries = [{**e, "sequence": e["sequence"] + 1} for e in entries]
        await self.call.yield_({"chunks": entries})

    def body(self, payload: bytes) -> None:
        body = self.call.decode(BODY, payload)
        sequence, data = body["sequence"], bytes(body["data"])
        self.body_log.append(sequence)
        ref = self.announced.pop(sequence, None)
        if ref is None:
            raise invalid_request(f"body for chunk {sequence}, which was not asked for")
        if len(data) != ref["length"]:
            raise invalid_request(f"body of chunk {sequence} has {len(data)} bytes, announced "
                                  f"{ref['length']}")
        if blake3.blake3(data).digest() != bytes(ref["hash"]):
            raise invalid_request(f"body of chunk {sequence} does not match its digest")
        self.store.chunks[bytes(ref["hash"])] = data
        self.bodies[sequence] = data

    def finish(self, done: dict[str, Any]) -> dict[str, Any]:
        if self.announced:
            missing = ", ".join(str(s) for s in sorted(self.announced))
            raise invalid_request(f"upload ended without the bodies of chunks {missing}")
        files = []
        total = 0
        for f in self.files:
            data = b"".join(self.store.chunks[bytes(r["hash"])] for r in f["refs"])
            total += len(data)
            files.append(StoredFile(f["path"], f["mode"], f["link_target"], data))
        if done["total_bytes"] != total or done["file_count"] != len(files):
            raise invalid_request(f"upload totals {done['total_bytes']} bytes in "
                                  f"{done['file_count']} files, received {total} bytes in "
                                  f"{len(files)} files")
        source = self.store.add_source(self.call.model.ids, files)
        return {"cas_hash": source.cas_hash, "total_bytes": total, "file_count": len(files),
                "source_id": source.id}


class _Stopped(Exception):
    pass


@operation("ingest")
async def ingest(call: Call) -> dict[str, Any] | None:
    upload = _Upload(call)
    done = None
    try:
        while (frame := await call.read_frame()) is not None:
            lane, payload = frame
            if lane == REFS_LANE:
                if done is not None:
                    raise invalid_request("a frame after End")
                done = await upload.frame(payload)
            elif lane == BODY_LANE:
                upload.body(payload)
            else:
                raise invalid_request(f"a frame on lane {lane}")
    except ClientReset:
        upload.note()
        call.note("client_reset", True)
        raise
    except _Stopped:
        return None
    except PlatformError:
        upload.note()
        raise
    upload.note()
    if upload.holding:
        await asyncio.Event().wait()  # the client ended its data cleanly; still no answer
    if done is None:
        raise invalid_request("upload ended without End")
    reply = upload.finish(done)
    call.note("finished", True)
    return reply
