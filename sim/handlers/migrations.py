"""Live migration of a machine to another node."""

from __future__ import annotations

from typing import Any

from ..call import Call
from . import operation


@operation("vm.vcs.migrate")
async def vm_vcs_migrate(call: Call) -> dict[str, Any]:
    req = call.request
    bearer = (call.header("authorization") or "").removeprefix("Bearer ")
    migration = call.model.start_migration(req["vm_id"], req.get("target_node"), bearer)
    return {"migration_id": migration.migration_id, "phase": migration.phase}


@operation("vm.vcs.get_migration")
async def vm_vcs_get_migration(call: Call) -> dict[str, Any]:
    migration = call.model.migration_of(call.request["vm_id"])
    return {"migration": migration.wire()} if migration is not None else {}


@operation("vm.vcs.cancel_migration")
async def vm_vcs_cancel_migration(call: Call) -> dict[str, Any]:
    call.model.cancel_migration(call.request["migration_id"])
    return {}
