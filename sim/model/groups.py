"""The account's private networks and their members."""

from __future__ import annotations

import uuid
from dataclasses import dataclass, field
from typing import Any


@dataclass
class GroupMember:
    group_id: uuid.UUID
    vm_id: uuid.UUID
    vm_name: str
    dns_name: str
    ula_addr: str

    def wire(self) -> dict[str, Any]:
        return {"group_id": self.group_id, "vm_id": self.vm_id, "dns_name": self.dns_name,
                "ula_addr": self.ula_addr}


@dataclass
class Group:
    id: uuid.UUID
    slug: str
    owner_id: uuid.UUID
    vxlan_vni: int
    ula_prefix: str  # "fd..::/64"
    members: list[GroupMember] = field(default_factory=list)

    def wire(self) -> dict[str, Any]:
        return {"id": self.id, "slug": self.slug, "owner_id": self.owner_id,
                "vxlan_vni": self.vxlan_vni, "ula_prefix": self.ula_prefix}

    def member(self, vm_name: str) -> GroupMember | None:
        return next((m for m in self.members if m.vm_name == vm_name), None)
