"""The account behind the credential."""

from __future__ import annotations

from typing import Any

from ..call import Call
from . import operation


@operation("me")
async def me(call: Call) -> dict[str, Any]:
    user = call.model.user
    return {"user": user.wire()} if user is not None else {}
