"""Previews: disposable copies of the deployment, brought up from an image tag."""

from __future__ import annotations

from typing import Any

from ..call import Call
from . import operation


@operation("preview.create")
async def preview_create(call: Call) -> dict[str, Any]:
    req = call.request
    return call.model.create_preview(req.get("image_tag"), req.get("fork_volumes", False)).detail()


@operation("preview.list")
async def preview_list(call: Call) -> dict[str, Any]:
    return {"previews": [p.summary() for p in call.model.previews]}


@operation("preview.get")
async def preview_get(call: Call) -> dict[str, Any]:
    return call.model.preview(call.request["preview_id"]).detail()


@operation("preview.stop")
async def preview_stop(call: Call) -> dict[str, Any]:
    call.model.stop_preview(call.request["preview_id"])
    return {}


@operation("preview.promote")
async def preview_promote(call: Call) -> dict[str, Any]:
    preview = call.model.preview(call.request["preview_id"])
    preview.apply("promote")
    return preview.detail()
