"""The account's tree of API keys."""

from __future__ import annotations

import uuid
from dataclasses import dataclass, field
from typing import Any

from ..errors import forbidden, invalid_request, not_found, unauthorized
from .seeded import Clock, Ids


@dataclass
class ApiKey:
    """One key of the account's tree. `secret` is what a client presents as its bearer token."""

    id: uuid.UUID
    name: str
    secret: str
    scopes: list[dict[str, Any]]  # {"resource": str, "actions": [str]}
    created_at: int
    parent_id: uuid.UUID | None = None
    limit: int | None = None  # microcredits; None is uncapped
    spent: int = 0
    expires_at: int | None = None
    last_used_at: int | None = None
    revoked_at: int | None = None
    disabled_at: int | None = None
    children: list[ApiKey] = field(default_factory=list)

    def walk(self) -> list[ApiKey]:
        """This key and its descendants, in pre-order, without recursion."""
        out, stack = [], [self]
        while stack:
            key = stack.pop()
            out.append(key)
            stack.extend(reversed(key.children))
        return out

    def holds(self, resource: str) -> bool:
        return any(s["resource"] in ("*", resource) for s in self.scopes)

    def wire(self, include_revoked: bool = True) -> dict[str, Any]:
        children = [c.wire(include_revoked) for c in self.children
                    if include_revoked or c.revoked_at is None]
        return {
            "id": self.id, "name": self.name, "token_prefix": self.secret[:8],
            "spend_limit_microcredits": self.limit, "spent_microcredits": self.spent,
            "balance_remaining_microcredits": None if self.limit is None else self.limit - self.spent,
            "scopes": self.scopes, "expires_at": self.expires_at,
            "last_used_at": self.last_used_at, "revoked_at": self.revoked_at,
            "created_at": self.created_at, "child_tokens": children, "parent_id": self.parent_id,
            "disabled_at": self.disabled_at,
        }


@dataclass
class Keys:
    """The account's key tree. The top-level keys see the whole tree; a minted key sees its
    own subtree."""

    ids: Ids
    clock: Clock
    roots: list[ApiKey] = field(default_factory=list)
    minted: int = 0

    def all(self) -> list[ApiKey]:
        return [k for root in self.roots for k in root.walk()]

    def by_secret(self, secret: str | None) -> ApiKey:
        key = next((k for k in self.all() if secret is not None and k.secret == secret), None)
        if key is None or key.revoked_at is not None:
            raise unauthorized("the credential is not a key of this account")
        return key

    def visible(self, caller: ApiKey) -> list[ApiKey]:
        return self.roots if caller in self.roots else [caller]

    def find(self, caller: ApiKey, key_id: uuid.UUID) -> ApiKey:
        key = next((k for top in self.visible(caller) for k in top.walk() if k.id == key_id), None)
        if key is None:
            raise not_found("ApiToken", str(key_id))
        return key

    def mint(self, caller: ApiKey, name: str, scopes: list[dict[str, Any]], limit: int | None,
             expires_at: int | None) -> ApiKey:
        for scope in scopes:
            if not caller.holds(scope["resource"]):
                raise forbidden(f"the caller holds no scope on {scope['resource']!r}")
        self.minted += 1
        now = self.clock.now()
        key = ApiKey(self.ids.v7(now), name, f"ze_sim_{self.ids.v4().hex}", list(scopes), now,
                     parent_id=caller.id, limit=limit, expires_at=expires_at)
        caller.children.append(key)
        return key

    def update(self, key: ApiKey, name: str | None, limit: int | None, clear_limit: bool,
               disabled: bool | None) -> ApiKey:
        if key.revoked_at is not None:
            raise invalid_request("a revoked key cannot be changed")
        if name is not None:
            key.name = name
        if clear_limit:
            key.limit = None
        elif limit is not None:
            key.limit = limit
        if disabled is not None:
            key.disabled_at = (key.disabled_at or self.clock.now()) if disabled else None
        return key

    def revoke(self, key: ApiKey) -> None:
        now = self.clock.now()
        for k in key.walk():
            if k.revoked_at is None:
                k.revoked_at = now

    @classmethod
    def seeded(cls, ids: Ids, clock: Clock) -> Keys:
        t = clock.now()
        every = [{"resource": "*", "actions": ["*"]}]

        def key(name: str, scopes: list[dict[str, Any]], parent: ApiKey | None = None,
                secret: str | None = None, **kw: Any) -> ApiKey:
            k = ApiKey(ids.v7(t), name, secret or f"ze_sim_{ids.v4().hex}", scopes, t,
                       parent_id=parent.id if parent else None, **kw)
            if parent is not None:
                parent.children.append(k)
            return k

        root = key("root", every, secret="sim-token", spent=1_250_000, last_used_at=t)
        ci = key("ci", [{"resource": "vm", "actions": ["*"]}], root, limit=25_000_000,
                 spent=2_500_000)
        key("ci-job", [{"resource": "vm", "actions": ["read", "list"]}], ci, limit=1_000_000)
        key("paused", [{"resource": "secret", "actions": ["read"]}], root, disabled_at=t)
        key("retired", [], root, revoked_at=t)
        deploy = key("deploy", [{"resource": "vm", "actions": ["*"]}], expires_at=t + 86_400_000)
        return cls(ids, clock, [root, deploy])
