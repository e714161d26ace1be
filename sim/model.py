"""The account the platform handlers answer from: typed state, its transitions, and the
seeded data, all in this one module.

Every id and time comes from the model's seeded generator and clock, so one seed always
gives the same account, byte for byte. Each record has `wire()`, its value in the codec's
form, which is what handlers return; handlers change the state only through the methods
here, which raise `PlatformError` for what the platform would refuse.
"""

from __future__ import annotations

import random
import uuid
from dataclasses import dataclass, field
from typing import Any, ClassVar

from .errors import PlatformError, conflict, forbidden, not_found

# 2023-11-14T22:13:20Z: the seeded clock starts here, so replies are repeatable.
EPOCH_MS = 1_700_000_000_000


class Ids:
    """Deterministic UUIDs. Version 7 (time-ordered, the creation time in its first 48 bits)
    for every platform resource, which is what the typed ids the client parses ("vm_...")
    encode; version 4 where only randomness matters."""

    def __init__(self, rng: random.Random):
        self._rng = rng

    def v4(self) -> uuid.UUID:
        return uuid.UUID(int=self._rng.getrandbits(128), version=4)

    def v7(self, unix_ms: int) -> uuid.UUID:
        # 48 bits of milliseconds, the version nibble 7, 12 random bits, the variant bits
        # 10, 62 random bits.
        rand = self._rng.getrandbits(74)
        value = ((unix_ms & ((1 << 48) - 1)) << 80 | 0x7 << 76 | (rand >> 62) << 64
                 | 0b10 << 62 | (rand & ((1 << 62) - 1)))
        return uuid.UUID(int=value)


class Clock:
    """The model's time: starts at EPOCH_MS and moves only when the model says so."""

    def __init__(self, start_ms: int = EPOCH_MS):
        self.ms = start_ms

    def now(self) -> int:
        return self.ms

    def advance(self, ms: int = 1000) -> int:
        self.ms += ms
        return self.ms


class Stateful:
    """A record with a status that moves by named events.

    Subclasses declare `TRANSITIONS = {(status, event): new status}` and keep their status in
    `status`; `apply(event)` moves it or raises Conflict for an event the status does not
    take. `what` names the record in that message.
    """

    TRANSITIONS: ClassVar[dict[tuple[str, str], str]] = {}
    status: str

    def what(self) -> str:
        return type(self).__name__.lower()

    def can(self, event: str) -> bool:
        return (self.status, event) in self.TRANSITIONS

    def apply(self, event: str) -> str:
        new = self.TRANSITIONS.get((self.status, event))
        if new is None:
            raise conflict(f"cannot {event} {self.what()} in status {self.status}")
        self.status = new
        return new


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


@dataclass
class Region:
    id: uuid.UUID
    slug: str
    display_name: str
    status: str  # "active", "provisioning"

    def wire(self) -> dict[str, Any]:
        return {"id": self.id, "slug": self.slug, "display_name": self.display_name,
                "status": self.status}


# The private CI credential the simulator treats as administrative.
ADMIN_TOKEN = "sim-admin-token"


# -- Groups --------------------------------------------------------------------------------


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


# -- Volumes -------------------------------------------------------------------------------


@dataclass
class VolumeSnapshot:
    id: uuid.UUID
    volume_id: uuid.UUID
    name: str
    manifest_timestamp: str
    created_at: int

    def wire(self) -> dict[str, Any]:
        return {"id": self.id, "volume_id": self.volume_id, "name": self.name,
                "manifest_timestamp": self.manifest_timestamp, "created_at": self.created_at}


@dataclass
class Volume:
    id: uuid.UUID
    name: str
    vm_id: uuid.UUID | None
    size_bytes: int
    created_at: int
    updated_at: int
    manifest_timestamp: str | None = None
    snapshots: list[VolumeSnapshot] = field(default_factory=list)

    def wire(self) -> dict[str, Any]:
        value = {"id": self.id, "name": self.name, "size_bytes": self.size_bytes,
                 "created_at": self.created_at, "updated_at": self.updated_at}
        if self.vm_id is not None:
            value["vm_id"] = self.vm_id
        if self.manifest_timestamp is not None:
            value["current_manifest_timestamp"] = self.manifest_timestamp
        return value


# -- Previews ------------------------------------------------------------------------------


@dataclass
class Preview(Stateful):
    TRANSITIONS: ClassVar[dict[tuple[str, str], str]] = {
        ("running", "promote"): "promoted",
    }

    id: uuid.UUID
    image_tag: str
    status: str  # "starting", "running", "promoted"
    created_at: int
    fork_volumes: bool
    services: list[tuple[str, str]] = field(default_factory=list)  # (name, status)

    def healthy(self) -> int:
        return sum(1 for _, status in self.services if status == "healthy")

    def summary(self) -> dict[str, Any]:
        return {"id": self.id, "image_tag": self.image_tag, "status": self.status,
                "created_at": self.created_at, "service_count": len(self.services),
                "healthy_count": self.healthy()}

    def detail(self) -> dict[str, Any]:
        return {"id": self.id, "image_tag": self.image_tag, "status": self.status,
                "created_at": self.created_at,
                "services": [{"service_name": n, "status": s} for n, s in self.services]}


# -- Migrations ----------------------------------------------------------------------------

TERMINAL_PHASES = ("Completed", "Failed", "Cancelled")


@dataclass
class Migration:
    migration_id: uuid.UUID
    vm_id: uuid.UUID
    source_node_id: uuid.UUID
    target_node_id: uuid.UUID
    phase: str  # the codec's variant name: "Planning", ..., "Cancelled"
    created_at: int
    actual_pause_us: int | None = None
    bytes_transferred: int | None = None
    failure_reason: str | None = None
    blackout_us: int | None = None

    def in_flight(self) -> bool:
        return self.phase not in TERMINAL_PHASES

    def wire(self) -> dict[str, Any]:
        value = {"migration_id": self.migration_id, "vm_id": self.vm_id,
                 "source_node_id": self.source_node_id, "target_node_id": self.target_node_id,
                 "phase": self.phase, "created_at": self.created_at}
        for name in ("actual_pause_us", "bytes_transferred", "failure_reason", "blackout_us"):
            if getattr(self, name) is not None:
                value[name] = getattr(self, name)
        return value


# -- Observability -------------------------------------------------------------------------


def span_node(span_id: str, parent: str | None, name: str, service: str, started_at: int,
              duration_ns: int, children: list[dict[str, Any]] | None = None,
              **extra: Any) -> dict[str, Any]:
    """One `TraceSpanNode` in the codec's form."""
    node = {"span_id": span_id, "span_name": name, "span_kind": extra.pop("kind", "internal"),
            "service_name": service, "started_at": started_at, "duration_ns": duration_ns,
            "status_code": extra.pop("status_code", "ok"),
            "span_attributes": extra.pop("attributes", []),
            "resource_attributes": [{"key": "host.name", "value": "node-1"}],
            "children": children or []}
    if parent is not None:
        node["parent_span_id"] = parent
    node.update(extra)
    return node


@dataclass
class TraceRecord:
    """One trace: its search row, its expanded form, and the log lines it produced."""

    trace_id: str
    request_id: str | None
    operation_id: str | None
    summary: dict[str, Any]
    tree: dict[str, Any]  # a `GetTraceSpanTreeResponse` in the codec's form
    logs: list[dict[str, Any]] = field(default_factory=list)

    def matches(self, trace_filter: dict[str, Any]) -> bool:
        # The client sends exactly one id; match on whichever is there.
        for key in ("trace_id", "request_id", "operation_id"):
            if key in trace_filter:
                return getattr(self, key) == trace_filter[key]
        return False


def _seed_traces(t0: int) -> list[TraceRecord]:
    attrs = [{"key": "http.method", "value": "POST"}]
    store_tree = {
        "trace_id": "4bf92f3577b34da6a3ce929d0e0e4736",
        "roots": [
            span_node("a1", None, "POST /rpc", "api", t0, 9_000_000, kind="server", attributes=attrs,
                      request_id="req-7f3a", children=[
                          span_node("b1", "a1", "vm.create", "orchestrator", t0 + 1, 6_500_000, children=[
                              span_node("d1", "b1", "boot", "node-agent", t0 + 2, 4_000_000),
                          ]),
                          # Recorded under another parent than the one it hangs from.
                          span_node("c1", "x9", "db.query", "api", t0 + 3, 800, kind="client",
                                    status_code="error", status_message="timeout"),
                      ]),
            span_node("e1", None, "reconcile", "orchestrator", t0 + 5, 2_000_000,
                      operation_id="op-5521"),
        ],
    }
    journal_tree = {
        "trace_id": "0af7651916cd43dd8448eb211c80319c",
        "roots": [],
        "source": "Journald",
        "events": [
            {"timestamp": t0 + 10, "unit": "ze-node-agent.service", "span_name": "boot",
             "severity": "info", "message": "starting machine", "fields": [
                 {"key": "PRIORITY", "value": "6"}]},
            {"timestamp": t0 + 12, "unit": "ze-node-agent.service", "message": "machine ready",
             "fields": []},
        ],
        "fanout_warnings": [{"hostname": "node-3", "detail": "journal read timed out"}],
    }
    records = []
    for tree, request_id, operation_id, root, services, spans in (
            (store_tree, "req-7f3a", "op-5521", "POST /rpc", ["api", "orchestrator", "node-agent"], 5),
            (journal_tree, "req-91c0", None, None, ["node-agent"], 0)):
        summary = {"trace_id": tree["trace_id"], "service_names": services, "started_at": t0,
                   "ended_at": t0 + 9, "duration_ms": 9, "span_count": spans}
        if root is not None:
            summary["root_span_name"] = root
        if request_id is not None:
            summary["request_id"] = request_id
        if operation_id is not None:
            summary["operation_id"] = operation_id
        line = {"timestamp": t0 + 1, "trace_id": tree["trace_id"], "span_id": "a1",
                "severity_text": "INFO", "service_name": services[0], "body": "request accepted",
                "event_name": "rpc.accepted", "request_id": request_id,
                "attributes": [{"key": "op", "value": "vm.create"}]}
        if operation_id is not None:
            line["operation_id"] = operation_id
        records.append(TraceRecord(tree["trace_id"], request_id, operation_id, summary, tree,
                                   [line, {"timestamp": t0 + 2, "trace_id": tree["trace_id"],
                                           "service_name": services[-1], "body": "done",
                                           "request_id": request_id, "attributes": []}]))
    return records


@dataclass
class Model:
    """One account: its user and the regions it can place machines in."""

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

    def region(self, slug: str) -> Region:
        found = next((r for r in self.regions if r.slug == slug), None)
        if found is None:
            raise PlatformError({"NotFound": {"resource": "Region", "identifier": slug}})
        return found

    # -- the machines other areas name (the fleet holds them, once it is seeded) --

    def machine_named(self, name: str) -> Any:
        fleet = getattr(self, "fleet", None)
        if fleet is None:
            raise not_found("Vm", name)
        return fleet.by_name(name)

    def machine_with_id(self, vm_id: uuid.UUID) -> Any:
        fleet = getattr(self, "fleet", None)
        if fleet is None:
            raise not_found("Vm", str(vm_id))
        return fleet.get(vm_id)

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
        fleet = getattr(self, "fleet", None)
        web = fleet.by_name("web") if fleet is not None else None
        db = fleet.by_name("db") if fleet is not None else None
        self.nodes = [self.ids.v7(t0), self.ids.v7(t0)]
        self.create_group("backend")
        if web is not None:
            self.add_group_member("backend", "web", "")
        data = Volume(self.ids.v7(t0), "data", web.id if web is not None else self.ids.v7(t0), 10 * 2**30, t0,
                      t0 + 60_000, "2023-11-14T22:14:20Z")
        data.snapshots = [VolumeSnapshot(self.ids.v7(t0), data.id, name, f"2023-11-14T22:1{k}:00Z", t0 + k)
                          for k, name in enumerate(("nightly", "before-upgrade"))]
        self.volumes = [data, Volume(self.ids.v7(t0), "scratch", None, 2**30, t0, t0)]
        self.oidc_grants = {"oidc-acme-web": {"token": "ghs_sim_acme_web_0123456789",
                                              "expires_at": "2030-01-01T00:00:00Z",
                                              "installation_id": 12345, "repository": "acme/web"}}
        self.image_tags = ["v1", "v2"]
        self.previews = [Preview(self.ids.v7(t0), "v1", "running", t0, False,
                                 [("api", "healthy"), ("worker", "healthy")])]
        if db is not None:
            self.migrations = {db.id: [Migration(self.ids.v7(t0), db.id, self.nodes[0], self.nodes[1],
                                                 "Completed", t0, actual_pause_us=1200,
                                                 bytes_transferred=4 * 2**30, blackout_us=900)]}
        self.traces = _seed_traces(t0)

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
        model.seed_account_resources()
        return model
