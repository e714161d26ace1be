"""The region's template cache: listing, evicting and warm pins."""

from __future__ import annotations

from typing import Any

from ..call import Call
from . import operation


def _caller(call: Call) -> str:
    return (call.header("authorization") or "").removeprefix("Bearer ")


@operation("template.list")
async def template_list(call: Call) -> dict[str, Any]:
    slug = call.request["region"]
    rows = call.model.templates.region(slug)
    return {"region": call.model.region(slug).wire(),
            "templates": [r.wire(_caller(call)) for r in rows]}


@operation("template.remove")
async def template_remove(call: Call) -> dict[str, Any]:
    req = call.request
    row = call.model.templates.remove(req["region"], req["target"], req["force"])
    return {"id": row.id, "source_ref": row.source_ref, "pinned_ref": row.pinned_ref}


@operation("template.set_warm")
async def template_set_warm(call: Call) -> dict[str, Any]:
    req = call.request
    row = call.model.templates.set_warm(req["region"], req["target"], _caller(call), req["warm"])
    return {"id": row.id, "warm": _caller(call) in row.pins}
