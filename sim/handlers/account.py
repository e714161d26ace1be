"""The account behind the credential."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from . import operation

if TYPE_CHECKING:
    from ..rpc import Call


@operation("me")
async def me(call: Call) -> dict[str, Any]:
    user = call.account.user
    return {"user": user} if user is not None else {}
