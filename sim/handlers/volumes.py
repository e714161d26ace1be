"""The account's volumes and their snapshots, read only."""

from __future__ import annotations

from typing import Any

from ..call import Call
from . import operation


@operation("volume.get")
async def volume_get(call: Call) -> dict[str, Any]:
    return {"volume": call.model.volume(call.request["volume_id"]).wire()}


@operation("volume.list")
async def volume_list(call: Call) -> dict[str, Any]:
    return {"volumes": [v.wire() for v in call.model.volumes]}


@operation("volume.list_snapshots")
async def volume_list_snapshots(call: Call) -> dict[str, Any]:
    volume = call.model.volume(call.request["volume_id"])
    return {"snapshots": [s.wire() for s in volume.snapshots]}
