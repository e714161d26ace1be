"""The account's user and `Model`, the root that holds every area of the account."""

from __future__ import annotations

import random
import uuid
from dataclasses import dataclass, field
from typing import Any

from ..content_store import ContentStore
from ..errors import PlatformError, conflict, forbidden, not_found
from ..template_cache import TemplateCache
from .billing import Billing
from .groups import Group, GroupMember
from .keys import Keys
from .machines import Fleet, Machine, seed_fleet
from .migrations import Migration
from .observability import TraceRecord, seed_traces
from .previews import Preview
from .regions import Region
from .secrets import MachineSecretCopy, Secrets
from .seeded import Clock, Ids
from .volumes import Volume, VolumeSnapshot


@dataclass
class User:
    id: uuid.UUID
    username: str
    display_name: str | None
    email: str | None
    created_at: int
    is_admin: bool = False

    def wire(self) -> dict[str, Any]:
        return {"id": self.id, "username": self.username, "display_name": self.display_name,
                "email": self.email, "created_at": self.created_at, "is_admin": self.is_admin}


# The private CI credential the simulator treats as administrative.
ADMIN_TOKEN = "sim-admin-token"


@dataclass
class Model:
    """One account: its user, the regions it can place machines in, its machines, its API
    keys, its billing and usage, its secrets, and each region's template cache and content store."""

    ids: Ids
    clock: Clock
    user: User | None
    regions: list[Region] = field(default_factory=list)
    # Account resources besides machines (seed_account_resources fills them).
    groups: list[Group] = field(default_factory=list)
    group_serial: int = 0
    volumes: list[Volume] = field(default_factory=list)
    previews: list[Preview] = field(default_factory=list)
    image_tags: list[str] = field(default_factory=list)
    oidc_grants: dict[str, dict[str, Any]] = field(default_factory=dict)
    nodes: list[uuid.UUID] = field(default_factory=list)
    migrations: dict[uuid.UUID, list[Migration]] = field(default_factory=dict)
    traces: list[TraceRecord] = field(default_factory=list)
    fleet: Fleet = field(init=False)
    keys: Keys = field(init=False)
    billing: Billing = field(init=False)
    secrets: Secrets = field(init=False)
    templates: TemplateCache = field(init=False)
    stores: dict[str, ContentStore] = field(default_factory=dict)  # region slug -> its store
    switch_yields: list[Any] | None = None  # what "vm.switch" yields, when a test set it

    def secret_copies(self, name: str) -> int:
        """How many machines hold a copy of the account secret `name`."""
        return sum(name in m.secrets for m in self.fleet.machines)

    def set_machine_secret(self, machine: Machine, key: str, value: str) -> None:
        now = self.clock.advance(1)
        held = machine.secrets.get(key)
        if held is None:
            machine.secrets[key] = MachineSecretCopy(self.ids.v7(now), key, value, "Env", now, now)
        else:
            held.value, held.updated_at = value, now

    def delete_machine_secret(self, machine: Machine, key: str) -> None:
        if machine.secrets.pop(key, None) is None:
            raise not_found("Secret", key)

    def content_store(self, slug: str) -> ContentStore:
        """The region's content store, made empty on first use."""
        self.region(slug)
        return self.stores.setdefault(slug, ContentStore())

    def region(self, slug: str) -> Region:
        found = next((r for r in self.regions if r.slug == slug), None)
        if found is None:
            raise PlatformError({"NotFound": {"resource": "Region", "identifier": slug}})
        return found

    # -- the machines other areas name --

    def machine_named(self, name: str) -> Machine:
        return self.fleet.by_name(name)

    def machine_with_id(self, vm_id: uuid.UUID) -> Machine:
        return self.fleet.get(vm_id)

    # -- groups --

    def group(self, slug: str) -> Group:
        found = next((g for g in self.groups if g.slug == slug), None)
        if found is None:
            raise not_found("Group", slug)
        return found

    def create_group(self, slug: str) -> Group:
        if any(g.slug == slug for g in self.groups):
            raise conflict(f"a group named {slug} already exists")
        self.group_serial += 1
        number = self.group_serial
        group = Group(self.ids.v7(self.clock.now()), slug, self.user.id, 4096 + number,
                      f"fd5a:{number:x}::/64")
        self.groups.append(group)
        return group

    def delete_group(self, slug: str) -> None:
        self.groups.remove(self.group(slug))

    def add_group_member(self, slug: str, vm_name: str, dns_name: str) -> tuple[GroupMember, bool]:
        group = self.group(slug)
        machine = self.machine_named(vm_name)
        if group.member(vm_name) is not None:
            raise conflict(f"{vm_name} is already a member of {slug}")
        prefix = group.ula_prefix.removesuffix("/64")
        member = GroupMember(group.id, machine.id, vm_name, dns_name or vm_name,
                             f"{prefix}{len(group.members) + 2:x}")
        group.members.append(member)
        # A running machine booted without this group's interface; it attaches at its next start.
        return member, machine.status == "running"

    def remove_group_member(self, slug: str, vm_name: str) -> None:
        group = self.group(slug)
        member = group.member(vm_name)
        if member is None:
            raise not_found("GroupMember", vm_name)
        group.members.remove(member)

    # -- CI --

    def runner_token(self, oidc_token: str) -> dict[str, Any]:
        grant = self.oidc_grants.get(oidc_token)
        if grant is None:
            raise forbidden("the OIDC token was not accepted: request it with the platform's "
                            "audience, and install the runner app on the repository")
        return dict(grant)

    # -- volumes --

    def volume(self, volume_id: uuid.UUID) -> Volume:
        found = next((v for v in self.volumes if v.id == volume_id), None)
        if found is None:
            raise not_found("Volume", str(volume_id))
        return found

    # -- previews --

    def preview(self, preview_id: uuid.UUID) -> Preview:
        found = next((p for p in self.previews if p.id == preview_id), None)
        if found is None:
            raise not_found("Preview", str(preview_id))
        return found

    def create_preview(self, image_tag: str | None, fork_volumes: bool) -> Preview:
        tag = image_tag if image_tag is not None else self.image_tags[-1]
        if tag not in self.image_tags:
            raise not_found("Image", tag)
        preview = Preview(self.ids.v7(self.clock.now()), tag, "starting", self.clock.now(),
                          fork_volumes, [("api", "starting"), ("worker", "starting")])
        self.previews.append(preview)
        return preview

    def stop_preview(self, preview_id: uuid.UUID) -> None:
        self.previews.remove(self.preview(preview_id))

    # -- migrations --

    def migration_of(self, vm_id: uuid.UUID) -> Migration | None:
        self.machine_with_id(vm_id)
        history = self.migrations.get(vm_id, [])
        return history[-1] if history else None

    def start_migration(self, vm_id: uuid.UUID, target_node: str | None, bearer: str) -> Migration:
        machine = self.machine_with_id(vm_id)
        current = self.migration_of(vm_id)
        if current is not None and current.in_flight():
            raise conflict(f"machine {machine.name} is already migrating")
        if target_node is not None and bearer != ADMIN_TOKEN:
            raise forbidden("pinning a migration's target node needs an administrative credential")
        migration = Migration(self.ids.v7(self.clock.now()), vm_id, self.nodes[0], self.nodes[1],
                              "Planning", self.clock.now())
        self.migrations.setdefault(vm_id, []).append(migration)
        return migration

    def cancel_migration(self, migration_id: uuid.UUID) -> Migration:
        for history in self.migrations.values():
            for migration in history:
                if migration.migration_id == migration_id and migration.in_flight():
                    migration.phase = "Cancelled"
                    return migration
        raise not_found("Migration", str(migration_id))

    # -- observability --

    def traces_matching(self, trace_filter: dict[str, Any]) -> list[TraceRecord]:
        return [r for r in self.traces if r.matches(trace_filter)]

    def trace(self, trace_id: str) -> TraceRecord:
        found = next((r for r in self.traces if r.trace_id == trace_id), None)
        if found is None:
            raise not_found("Trace", trace_id)
        return found

    def seed_account_resources(self) -> None:
        """Groups, volumes, previews, CI grants, migrations and traces, over the machines."""
        t0 = self.clock.now()
        web, db = self.fleet.by_name("web"), self.fleet.by_name("db")
        self.nodes = [self.ids.v7(t0), self.ids.v7(t0)]
        self.create_group("backend")
        self.add_group_member("backend", "web", "")
        data = Volume(self.ids.v7(t0), "data", web.id, 10 * 2**30, t0, t0 + 60_000, "2023-11-14T22:14:20Z")
        data.snapshots = [VolumeSnapshot(self.ids.v7(t0), data.id, name, f"2023-11-14T22:1{k}:00Z", t0 + k)
                          for k, name in enumerate(("nightly", "before-upgrade"))]
        self.volumes = [data, Volume(self.ids.v7(t0), "scratch", None, 2**30, t0, t0)]
        self.oidc_grants = {"oidc-acme-web": {"token": "ghs_sim_acme_web_0123456789",
                                              "expires_at": "2030-01-01T00:00:00Z",
                                              "installation_id": 12345, "repository": "acme/web"}}
        self.image_tags = ["v1", "v2"]
        self.previews = [Preview(self.ids.v7(t0), "v1", "running", t0, False,
                                 [("api", "healthy"), ("worker", "healthy")])]
        self.migrations = {db.id: [Migration(self.ids.v7(t0), db.id, self.nodes[0], self.nodes[1],
                                             "Completed", t0, actual_pause_us=1200,
                                             bytes_transferred=4 * 2**30, blackout_us=900)]}
        self.traces = seed_traces(t0)

    @classmethod
    def seeded(cls, seed: int = 0) -> Model:
        ids = Ids(random.Random(seed))
        clock = Clock()
        user = User(ids.v7(clock.now()), "sim-user", "Sim User", "sim-user@example.test",
                    clock.now())
        regions = [
            Region(ids.v7(clock.now()), slug, name, status)
            for slug, name, status in (
                ("us-west-1", "US West 1", "active"),
                ("eu-central-1", "EU Central 1", "active"),
                ("ap-south-1", "AP South 1", "provisioning"),
            )
        ]
        model = cls(ids=ids, clock=clock, user=user, regions=regions)
        # The key tree, the money and the secrets draw from a generator of their own, so
        # adding to them leaves every other seeded id as it was.
        account_ids = Ids(random.Random(f"account-{seed}"))
        model.keys = Keys.seeded(account_ids, clock)
        model.billing = Billing.seeded(account_ids, clock, model.keys)
        model.secrets = Secrets.seeded(clock)
        model.fleet = seed_fleet(model)
        model.seed_account_resources()
        # "ap-south-1" is still provisioning: its cache is empty.
        model.templates = TemplateCache.seeded(seed, [r.slug for r in regions], "ap-south-1",
                                               clock.now())
        return model
