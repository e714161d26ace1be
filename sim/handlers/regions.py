"""Regions the account can place machines in."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from . import operation

if TYPE_CHECKING:
    from ..rpc import Call


@operation("region.list")
async def region_list(call: Call) -> dict[str, Any]:
    return {"regions": list(call.account.regions)}
