"""API keys: the account's key tree, each key known by its secret as a bearer token."""

from __future__ import annotations

from typing import Any

from ..call import Call
from ..model.keys import ApiKey
from . import operation


def caller(call: Call) -> ApiKey:
    """The key whose secret the call presents; Unauthorized for anything else."""
    bearer = call.header("authorization") or ""
    return call.model.keys.by_secret(bearer.removeprefix("Bearer "))


@operation("billing.list_tokens")
async def list_tokens(call: Call) -> dict[str, Any]:
    include = call.request["include_revoked"]
    tops = call.model.keys.visible(caller(call))
    return {"tokens": [k.wire(include) for k in tops if include or k.revoked_at is None]}


@operation("billing.get_token")
async def get_token(call: Call) -> dict[str, Any]:
    key = caller(call)
    return {"token": {**key.wire(), "child_tokens": []}}


@operation("billing.create_token")
async def create_token(call: Call) -> dict[str, Any]:
    r = call.request
    key = call.model.keys.mint(caller(call), r["name"], r["scopes"], r.get("spend_limit_microcredits"),
                               r.get("expires_at"))
    return {"token": key.wire(), "token_value": key.secret}


@operation("billing.update_token")
async def update_token(call: Call) -> dict[str, Any]:
    r = call.request
    keys = call.model.keys
    key = keys.update(keys.find(caller(call), r["key_id"]), r.get("name"),
                      r.get("spend_limit_microcredits"), r["clear_limit"], r.get("disabled"))
    return {"token": key.wire()}


@operation("billing.revoke_token")
async def revoke_token(call: Call) -> dict[str, Any]:
    keys = call.model.keys
    keys.revoke(keys.find(caller(call), call.request["key_id"]))
    return {}
