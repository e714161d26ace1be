"""Secrets: the account's store and each machine's own."""

from __future__ import annotations

from typing import Any

from ..call import Call
from . import operation


@operation("secret.set")
async def secret_set(call: Call) -> dict[str, Any]:
    r = call.request
    model = call.model
    return model.secrets.set(r["name"], r["value"], model.secret_copies(r["name"]))


@operation("secret.list")
async def secret_list(call: Call) -> dict[str, Any]:
    return {"secrets": [s.wire() for s in call.model.secrets.stored.values()]}


@operation("secret.delete")
async def secret_delete(call: Call) -> dict[str, Any]:
    call.model.secrets.delete(call.request["name"])
    return {}


@operation("vm.secrets.set")
async def vm_secret_set(call: Call) -> dict[str, Any]:
    r = call.request
    call.model.set_machine_secret(call.model.machine_with_id(r["vm_id"]), r["key"], r["value"])
    return {}


@operation("vm.secrets.list")
async def vm_secret_list(call: Call) -> dict[str, Any]:
    machine = call.model.machine_with_id(call.request["vm_id"])
    return {"secrets": [s.wire() for s in machine.secrets.values()]}


@operation("vm.secrets.delete")
async def vm_secret_delete(call: Call) -> dict[str, Any]:
    r = call.request
    call.model.delete_machine_secret(call.model.machine_with_id(r["vm_id"]), r["key"])
    return {}
