"""The CI exchange: a workflow's OIDC token for a repository-scoped runner token."""

from __future__ import annotations

from typing import Any

from ..call import Call
from . import operation


@operation("ci.github_token")
async def ci_github_token(call: Call) -> dict[str, Any]:
    return call.model.runner_token(call.request["oidc_token"])
