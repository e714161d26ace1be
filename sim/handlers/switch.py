"""Switching a machine to a system built from an uploaded source ("vm.switch").

The default yields: the agent's capabilities, phases 0 and 1, some output (stderr with one
byte that is not UTF-8), a build-graph delta, a phase this client does not know (99),
phases 2 and 3; then the system path, made from the installable and the source's hash.
`{"cmd": "switch_yields", "yields": [...]}` replaces the yields until the next reset. Faults
act after the yields, at the reply. Notes: `installable` and `workdir`.
"""

from __future__ import annotations

import hashlib
import uuid
from typing import Any

from ..call import Call
from ..errors import invalid_request, not_ready
from . import operation

DEFAULT_YIELDS: list[Any] = [
    {"AgentCapabilities": {"nar_zstd": True}},
    {"Phase": {"phase": "EnsuringNixDaemon"}},
    {"Phase": {"phase": "Materializing"}},
    {"Output": {"stdout": b"out", "stderr": b"building \xff\n"}},
    {"Graph": {"delta": {"Progress": {"progress": {"done": 1, "expected": 2, "running": 1,
                                                    "failed": 0}}}}},
    {"Phase": {"phase": {"$unknown": 99}}},
    {"Phase": {"phase": "Building"}},
    {"Phase": {"phase": "Activating"}},
]


def system_path(installable: str, cas_hash: str) -> str:
    digest = hashlib.sha256(f"{installable}\0{cas_hash}".encode()).hexdigest()[:32]
    name = installable.split("nixosConfigurations.")[-1].split(".")[0] or "system"
    return f"/nix/store/{digest}-nixos-system-{name}"


@operation("vm.switch")
async def vm_switch(call: Call) -> dict[str, Any]:
    req = call.request
    machine = call.model.fleet.get(req["vm_id"])
    if machine.status != "running":
        raise not_ready(f"machine {machine.name} is {machine.status}")
    source = None
    if machine.region is not None:
        source = call.model.content_store(machine.region.slug).sources.get(uuid.UUID(str(req["source_id"])))
    if source is None:
        raise invalid_request(f"unknown source {req['source_id']}")
    workdir = req["workdir"]
    call.note("installable", req["installable"])
    call.note("workdir", workdir.decode() if isinstance(workdir, bytes) else workdir)
    yields = call.model.switch_yields if call.model.switch_yields is not None else DEFAULT_YIELDS
    for item in yields:
        await call.yield_(item)
    return {"system": system_path(req["installable"], source.cas_hash)}
