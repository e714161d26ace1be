"""Guest files through the platform: ranged reads (collected or streamed), directory
listings, and writes that send only the chunks the guest lacks.

Odd answers (exact frame sizes, a false `bytes_read`, a reset after some bytes) are scripted
with `script`; a write's preflight can be set with the `guest` command."""

from __future__ import annotations

from typing import Any

from ..call import Call, ClientReset
from ..errors import invalid_request
from ..guest import Guest, digest
from . import operation

READ_FRAME = 64 * 1024  # what "vm.fs.read_bytes" sends per frame


def _guest(call: Call) -> Guest:
    return call.model.fleet.get(call.request["vm_id"]).guest


def _path(call: Call) -> str:
    path = call.request["path"]
    return path.decode("utf-8", "surrogateescape") if isinstance(path, bytes) else str(path)


def _range(call: Call) -> bytes:
    data = _guest(call).file(_path(call)).data
    offset = call.request.get("offset") or 0
    length = call.request.get("length")
    return data[offset:] if length is None else data[offset:offset + length]


async def _send_in(call: Call, data: bytes, frame: int) -> None:
    for start in range(0, len(data), frame):
        await call.send_bytes(data[start:start + frame])


@operation("vm.fs.read_bytes")
async def read_bytes(call: Call) -> dict[str, Any]:
    data = _range(call)
    await _send_in(call, data, READ_FRAME)
    return {"bytes_read": len(data)}


@operation("vm.fs.read_stream")
async def read_stream(call: Call) -> dict[str, Any]:
    data = _range(call)
    await _send_in(call, data, max(1, call.request["chunk_size"]))
    return {"bytes_read": len(data)}


@operation("vm.fs.list")
async def fs_list(call: Call) -> dict[str, Any]:
    return {"entries": _guest(call).listing(_path(call))}


@operation("vm.fs.write_bytes")
async def write_bytes(call: Call) -> dict[str, Any] | None:
    """The preflight names the chunks the store lacks (or what the `guest` command set);
    the client's pieces are read to its end, each matched to the next asked index and
    checked by length and digest; the file is written only on a clean end."""
    guest = _guest(call)
    path = _path(call)
    chunks = call.request["chunks"]
    size = call.request["size"]
    call.note("mode", call.request.get("mode"))
    call.note("size", size)
    call.note("chunks", len(chunks))
    scripted, guest.preflight = guest.preflight, None
    if isinstance(scripted, dict):
        await call.preflight(error=scripted)
        call.finish()
        return None
    asked = list(scripted) if scripted is not None else guest.missing([c["hash"] for c in chunks])
    await call.preflight({"missing_indices": asked})
    pieces: list[bytes] = []
    try:
        while (frame := await call.read_frame()) is not None:
            pieces.append(frame[1])
    except ClientReset as exc:
        call.note("pieces", len(pieces))
        call.note("client_reset", exc.code)
        raise
    call.note("pieces", len(pieces))
    call.note("piece_sizes", [len(p) for p in pieces])
    call.note("client_finished", True)
    if len(pieces) != len(asked):
        raise invalid_request(f"{len(asked)} chunks asked for, {len(pieces)} sent")
    for index, piece in zip(asked, pieces):
        chunk = chunks[index]
        if len(piece) != chunk["length"] or digest(piece) != bytes(chunk["hash"]):
            raise invalid_request(f"chunk {index} does not match its length and hash")
        guest.store(piece)
    if sum(c["length"] for c in chunks) != size:
        raise invalid_request("the chunks do not cover the file")
    missing = [i for i, c in enumerate(chunks) if bytes(c["hash"]) not in guest.chunks]
    if missing:
        raise invalid_request(f"chunks {missing} were never sent")
    guest.write(path, b"".join(guest.chunks[bytes(c["hash"])] for c in chunks), call.request.get("mode"))
    return {"bytes_written": size}
