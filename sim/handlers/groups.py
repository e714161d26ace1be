"""Private networks between the account's machines and their members."""

from __future__ import annotations

from typing import Any

from ..call import Call
from . import operation


@operation("group.create")
async def group_create(call: Call) -> dict[str, Any]:
    return {"group": call.model.create_group(call.request["slug"]).wire()}


@operation("group.delete")
async def group_delete(call: Call) -> dict[str, Any]:
    call.model.delete_group(call.request["slug"])
    return {}


@operation("group.list")
async def group_list(call: Call) -> dict[str, Any]:
    return {"groups": [g.wire() for g in call.model.groups]}


@operation("group.add_member")
async def group_add_member(call: Call) -> dict[str, Any]:
    req = call.request
    member, attaches = call.model.add_group_member(req["group_slug"], req["vm_name"], req["dns_name"])
    # The flag is left out unless it is set, as the platform does.
    reply: dict[str, Any] = {"member": member.wire()}
    if attaches:
        reply["attaches_on_next_start"] = True
    return reply


@operation("group.remove_member")
async def group_remove_member(call: Call) -> dict[str, Any]:
    call.model.remove_group_member(call.request["group_slug"], call.request["vm_name"])
    return {}


@operation("group.list_members")
async def group_list_members(call: Call) -> dict[str, Any]:
    group = call.model.group(call.request["group_slug"])
    return {"members": [m.wire() for m in group.members]}
