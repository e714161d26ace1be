"""Regions the account can place machines in."""

from __future__ import annotations

from typing import Any

from ..call import Call
from . import operation


@operation("region.list")
async def region_list(call: Call) -> dict[str, Any]:
    return {"regions": [region.wire() for region in call.model.regions]}
