"""The account the platform handlers answer from: typed state, its transitions, and the
seeded data, all in this one module.

Every id and time comes from the model's seeded generator and clock, so one seed always
gives the same account, byte for byte. Each record has `wire()`, its value in the codec's
form, which is what handlers return; handlers change the state only through the methods
here, which raise `PlatformError` for what the platform would refuse.
"""

from __future__ import annotations

import random
import time
import uuid
from dataclasses import dataclass, field
from typing import Any, ClassVar

from .errors import PlatformError, conflict, forbidden, invalid_request, not_found, unauthorized
from .guest import Guest
from .content_store import ContentStore
from .template_cache import TemplateCache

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


# --- API keys ---------------------------------------------------------------------------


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


# --- Billing and usage --------------------------------------------------------------------

RESOURCE_TYPES = ("Cpu", "Memory", "Disk", "NetworkEgress", "ApiCall", "VmStart", "VmStop",
                  "VmSnapshot", "VmWake", "VmRestart", "VmCpu", "VmMemory")
# The spelling callers filter by, per variant.
_RESOURCE_TEXT = {"Cpu": "cpu", "Memory": "memory", "Disk": "disk",
                  "NetworkEgress": "network_egress", "ApiCall": "api_call", "VmStart": "vm_start",
                  "VmStop": "vm_stop", "VmSnapshot": "vm_snapshot", "VmWake": "vm_wake",
                  "VmRestart": "vm_restart", "VmCpu": "vm_cpu", "VmMemory": "vm_memory"}


@dataclass
class UsageCharge:
    id: uuid.UUID
    key_id: uuid.UUID
    pool_id: uuid.UUID
    resource_type: str  # a BillingResourceType variant
    quantity: int
    unit: str
    cost_micro_usd: int
    created_at: int
    resource_id: uuid.UUID | None = None
    resource_name: str | None = None

    def wire(self) -> dict[str, Any]:
        return {"id": self.id, "token_id": self.key_id, "billing_pool_id": self.pool_id,
                "resource_type": self.resource_type, "quantity": self.quantity, "unit": self.unit,
                "cost_micro_usd": self.cost_micro_usd, "resource_id": self.resource_id,
                "resource_name": self.resource_name, "created_at": self.created_at,
                # The older whole-cent figure, rounded down as the ledger once did.
                "cost_cents": self.cost_micro_usd // 10_000}


@dataclass
class Billing:
    """The account's money: exact microcredit totals beside their cents twins, purchases,
    recharge settings, bounds, the unpaid-balance ladder, and the metered charges."""

    ids: Ids
    clock: Clock
    pool_id: uuid.UUID
    balance: int  # microcredits
    total_added: int
    top_ups: list[dict[str, Any]] = field(default_factory=list)
    charges: list[UsageCharge] = field(default_factory=list)  # newest first
    checkouts: int = 0

    @property
    def spent(self) -> int:
        return self.total_added - self.balance

    def status_wire(self) -> dict[str, Any]:
        return {
            "balance_cents": self.balance // 10_000, "total_added_cents": self.total_added // 10_000,
            "spent_cents": self.spent // 10_000,
            "lifecycle": {"phase": "Active"},
            "top_ups": self.top_ups,
            "auto_recharge": {"enabled": True, "threshold_cents": 500, "recharge_amount_cents": 2000,
                              "payment_method_id": self.ids.v4(),
                              "payment_method_auto_recharge_eligible": True},
            "limits": {"top_up_preset_amount_cents": [500, 1000, 2500], "min_top_up_amount_cents": 500,
                       "max_top_up_amount_cents": 100_000, "min_auto_recharge_threshold_cents": 100,
                       "max_auto_recharge_threshold_cents": 50_000,
                       "min_auto_recharge_amount_cents": 500, "max_auto_recharge_amount_cents": 100_000},
            "balance_microcredits": self.balance, "total_added_microcredits": self.total_added,
            "spent_microcredits": self.spent,
        }

    def events(self, key_id: uuid.UUID, since: int | None, until: int | None,
               resource_type: str | None, limit: int) -> list[dict[str, Any]]:
        limit = min(max(limit, 1), 1000)
        rows = [c for c in self.charges if c.key_id == key_id and _in_window(c.created_at, since, until)
                and (resource_type is None or _RESOURCE_TEXT[c.resource_type] == resource_type)]
        return [c.wire() for c in rows[:limit]]

    def report(self, since: int | None, until: int | None, resource_type: str | None, limit: int,
               bucket_seconds: int | None) -> dict[str, Any]:
        if bucket_seconds is not None and since is None:
            raise invalid_request("bucket_seconds needs since")
        rows = [c for c in self.charges if _in_window(c.created_at, since, until)
                and (resource_type is None or _RESOURCE_TEXT[c.resource_type] == resource_type)]
        total = sum(c.cost_micro_usd for c in rows)
        by_type: dict[str, list[UsageCharge]] = {}
        by_instance: dict[tuple[str, uuid.UUID | None], list[UsageCharge]] = {}
        by_day: dict[str, int] = {}
        series: dict[tuple[int, str], list[UsageCharge]] = {}
        for c in rows:
            by_type.setdefault(c.resource_type, []).append(c)
            by_instance.setdefault((c.resource_type, c.resource_id), []).append(c)
            day = time.strftime("%Y-%m-%d", time.gmtime(c.created_at // 1000))
            by_day[day] = by_day.get(day, 0) + c.cost_micro_usd
            if bucket_seconds:
                start = c.created_at - (c.created_at - since) % (bucket_seconds * 1000)
                series.setdefault((start, c.resource_type), []).append(c)

        def costs(cs: list[UsageCharge]) -> dict[str, int]:
            micro = sum(c.cost_micro_usd for c in cs)
            return {"total_quantity": sum(c.quantity for c in cs), "total_cost_micro_usd": micro,
                    "total_cost_cents": micro // 10_000}

        return {
            "billing_pool_id": self.pool_id, "since": since, "until": until,
            "total_cost_micro_usd": total, "total_cost_cents": total // 10_000,
            "resources": [{"resource_type": t, **costs(cs)} for t, cs in by_type.items()],
            "recent_events": [c.wire() for c in rows[:limit]],
            "daily_spend": [{"day": d, "total_cost_micro_usd": m, "total_cost_cents": m // 10_000}
                            for d, m in sorted(by_day.items())],
            "resource_spend": [{"resource_type": t, "resource_id": rid,
                                "resource_name": cs[0].resource_name, **costs(cs),
                                "event_count": len(cs)} for (t, rid), cs in by_instance.items()],
            "account_activity": [{"id": t["id"], "kind": "TopUp", "amount_cents": t["amount_cents"],
                                  "status": t["status"], "created_at": t["created_at"],
                                  "effective_at": t.get("paid_at")}
                                 for t in self.top_ups if _in_window(t["created_at"], since, until)],
            "usage_series": [{"bucket_start": start, "resource_type": t, **costs(cs)}
                             for (start, t), cs in sorted(series.items())],
        }

    def checkout(self, amount_cents: int, save_payment_method: bool) -> dict[str, Any]:
        self.checkouts += 1
        now = self.clock.now()
        top_up = {"id": self.ids.v7(now), "amount_cents": amount_cents, "status": "Pending",
                  "save_payment_method": save_payment_method, "created_at": now}
        self.top_ups.insert(0, top_up)
        session = f"cs_sim_{self.checkouts}"
        return {"url": f"https://pay.example.test/checkout/{session}", "session_id": session,
                "top_up_id": top_up["id"], "amount_cents": amount_cents, "status": "open",
                "save_payment_method": save_payment_method}

    @classmethod
    def seeded(cls, ids: Ids, clock: Clock, keys: Keys) -> Billing:
        t = clock.now()
        billing = cls(ids, clock, ids.v7(t), balance=37_654_321, total_added=50_000_000)
        billing.top_ups = [
            {"id": ids.v7(t), "amount_cents": 2500, "status": "Paid", "save_payment_method": True,
             "created_at": t - 86_400_000, "paid_at": t - 86_300_000},
            {"id": ids.v7(t), "amount_cents": 2500, "status": "Paid", "save_payment_method": False,
             "created_at": t - 172_800_000, "paid_at": t - 172_700_000},
        ]
        root, ci = keys.roots[0], keys.roots[0].children[0]
        machine = ids.v7(t)
        # Newest first, an hour apart, over two days.
        for n, (key, kind, qty, unit, cost) in enumerate([
                (ci, "VmCpu", 3600, "vcpu-seconds", 1_500_000),
                (root, "VmMemory", 7200, "gib-seconds", 250_000),
                (ci, "Disk", 10, "gib-hours", 12_345),
                (root, "ApiCall", 40, "calls", 4),
                (ci, "VmStart", 1, "starts", 0),
                (root, "NetworkEgress", 5, "gib", 456_789)] * 4):
            billing.charges.append(UsageCharge(
                ids.v7(t), key.id, billing.pool_id, kind, qty, unit, cost, t - n * 3_600_000,
                resource_id=None if kind == "ApiCall" else machine,
                resource_name=None if kind == "ApiCall" else "build-box"))
        return billing


def _in_window(at: int, since: int | None, until: int | None) -> bool:
    return (since is None or at >= since) and (until is None or at < until)


# --- Secrets ------------------------------------------------------------------------------


@dataclass
class StoredSecret:
    name: str
    created_at: int
    updated_at: int

    def wire(self) -> dict[str, Any]:
        return {"name": self.name, "created_at": self.created_at, "updated_at": self.updated_at}


@dataclass
class MachineSecretCopy:
    """A secret as one machine holds it; the value is kept only to show it is never sent back."""

    id: uuid.UUID
    name: str
    value: str
    inject_as: str  # "Env" or "File"
    created_at: int
    updated_at: int

    def wire(self) -> dict[str, Any]:
        return {"id": self.id, "name": self.name, "inject_as": self.inject_as,
                "created_at": self.created_at, "updated_at": self.updated_at}


@dataclass
class Secrets:
    """The account's secret store. Values are kept only to show they are never sent back."""

    clock: Clock
    stored: dict[str, StoredSecret] = field(default_factory=dict)
    values: dict[str, str] = field(default_factory=dict)

    def set(self, name: str, value: str, copies: int) -> dict[str, Any]:
        now = self.clock.advance(1)
        old = self.stored.get(name)
        self.values[name] = value
        if old is None:
            self.stored[name] = StoredSecret(name, now, now)
            return {"secret": self.stored[name].wire()}
        old.updated_at = now
        # Every machine holding a copy is running: the push reaches it at once.
        return {"secret": old.wire(),
                "rotation": {"vms_updated": copies, "files_refreshed": copies, "pending_next_boot": 0,
                             "failed_vms": [], "failed_regions": []}}

    def delete(self, name: str) -> None:
        if self.stored.pop(name, None) is None:
            raise not_found("Secret", name)
        self.values.pop(name, None)

    @classmethod
    def seeded(cls, clock: Clock) -> Secrets:
        t = clock.now()
        secrets = cls(clock)
        for name in ("DATABASE_URL", "STRIPE_KEY"):
            secrets.stored[name] = StoredSecret(name, t, t)
            secrets.values[name] = f"seeded-{name.lower()}"
        return secrets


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


# ---- machines and snapshots ----

# Template names the platform's cache holds; any other name is not found.
TEMPLATE_NAMES = ("ze/base:latest", "base:v2")


@dataclass
class Boot:
    """When a booted machine's guest answers ready: `ready_after_s` seconds after the boot
    started, `never`, or `not_ready_at_once` (a readiness question is answered NotReady
    without being held, as a guest whose platform gave up does)."""

    ready_after_s: float = 0.0
    never: bool = False
    not_ready_at_once: bool = False

    @classmethod
    def from_json(cls, doc: dict[str, Any]) -> Boot:
        unknown = set(doc) - {"ready_after_s", "never", "not_ready_at_once"}
        if unknown:
            raise ValueError(f"a boot model has no {', '.join(sorted(unknown))}")
        return cls(float(doc.get("ready_after_s", 0.0)), bool(doc.get("never", False)),
                   bool(doc.get("not_ready_at_once", False)))


@dataclass
class Machine(Stateful):
    TRANSITIONS: ClassVar[dict[tuple[str, str], str]] = {
        ("running", "stop"): "stopped",
        ("running", "restart"): "running",
        ("stopped", "start"): "running",
        ("failed", "start"): "running",
        ("running", "start"): "running",
    }

    id: uuid.UUID
    name: str
    image: str
    status: str  # "running", "stopped", "failed"
    ipv6: str
    region: Region | None  # None only when a test strips it
    created_at: int
    ipv4: str | None = None
    memory_mib: int = 1024
    cpu_cores: int = 1
    started_at: int | None = None
    stopped_at: int | None = None
    failure_reason: str | None = None
    internet_ingress: bool = True
    internet_egress: bool = True
    groups: list[str] = field(default_factory=list)
    boot: Boot = field(default_factory=Boot)
    # time.monotonic() of the last boot, for the readiness questions
    booted_at: float = 0.0
    # Fixtures in the codec's form; `logs` entries may carry stream indices the client
    # refuses ({"$unknown": 5}), written as they are.
    metrics: dict[str, Any] | None = None
    startup: dict[str, Any] | None = None
    runtime: Any = field(default_factory=lambda: {"Absent": {"reason": "NotTrackedByVmm"}})
    logs: list[dict[str, Any]] = field(default_factory=list)
    pids: int = 100
    secrets: dict[str, MachineSecretCopy] = field(default_factory=dict)
    guest: Guest = field(default_factory=Guest)  # what runs and is stored inside

    def what(self) -> str:
        return f"machine {self.name}"

    def ready_in(self, now: float) -> float | None:
        """Seconds until the guest is ready (0: it is), None when it never will be."""
        if self.status != "running" or self.boot.never or self.boot.not_ready_at_once:
            return None
        return max(0.0, self.booted_at + self.boot.ready_after_s - now)

    def wire(self) -> dict[str, Any]:
        return {
            "id": self.id, "name": self.name, "image": self.image,
            "status": self.status.capitalize(), "ipv6": self.ipv6, "ipv4": self.ipv4,
            "memory_mib": self.memory_mib, "cpu_cores": self.cpu_cores, "ephemeral": False,
            "started_at": self.started_at, "stopped_at": self.stopped_at,
            "failure_reason": self.failure_reason, "created_at": self.created_at,
            "updated_at": self.created_at,
            "region": self.region.wire() if self.region is not None else None,
            "owner_id": self.id, "disk_bytes_used": 0,
            "internet_ingress": self.internet_ingress, "internet_egress": self.internet_egress,
        }

    def snapshot_view(self) -> dict[str, Any]:
        """What the control channel shows of a machine."""
        return {"id": str(self.id), "name": self.name, "status": self.status,
                "groups": list(self.groups), "internet_ingress": self.internet_ingress,
                "internet_egress": self.internet_egress, "image": self.image,
                "region": self.region.slug if self.region is not None else None}


@dataclass
class Snapshot(Stateful):
    TRANSITIONS: ClassVar[dict[tuple[str, str], str]] = {
        ("capturing", "replicate"): "ready",
        ("capturing", "give_up"): "failed",
    }

    id: uuid.UUID
    vm_id: uuid.UUID
    status: str  # "capturing", "ready", "failed"
    memory_mib: int
    created_at: int
    parent_id: uuid.UUID | None = None
    # Listings of its machine's snapshots until it turns ready (None: never), and until it
    # disappears from them (None: never).
    ready_after_polls: int | None = 1
    vanish_after_polls: int | None = None
    polls: int = 0

    def wire(self) -> dict[str, Any]:
        return {"id": self.id, "vm_id": self.vm_id, "parent_id": self.parent_id,
                "status": self.status.capitalize(), "memory_mib": self.memory_mib,
                "created_at_millis": self.created_at}

    def view(self) -> dict[str, Any]:
        return {"id": str(self.id), "vm_id": str(self.vm_id), "status": self.status,
                "ready_after_polls": self.ready_after_polls,
                "vanish_after_polls": self.vanish_after_polls, "polls": self.polls}


@dataclass
class Fleet:
    """The account's machines and snapshots, and what creating one remembers."""

    model: Model
    machines: list[Machine] = field(default_factory=list)
    snapshots: list[Snapshot] = field(default_factory=list)
    # idempotency key -> (the create's parameters less its wait, the machine it made)
    keys: dict[str, tuple[Any, uuid.UUID]] = field(default_factory=dict)
    heartbeat_s: float = 20.0  # progress heartbeats while a call holds for readiness
    boot: Boot = field(default_factory=Boot)  # the boot model of machines made from now on
    # "template.create" calls still to answer without a machine of their own
    template_without_vm: int = 0
    # status subscriptions end at once, as for a machine the platform lost track of
    status_close_at_once: bool = False
    # what "vm.list_local_endpoints" answers, in the codec's form: none by default, since
    # the simulator is never on the platform's own network
    local_endpoints: list[dict[str, Any]] = field(default_factory=list)
    _made: int = 0

    # -- lookup --

    def get(self, vm_id: Any) -> Machine:
        vm_id = uuid.UUID(str(vm_id))
        found = next((m for m in self.machines if m.id == vm_id), None)
        if found is None:
            raise not_found("Vm", str(vm_id))
        return found

    def by_name(self, name: str) -> Machine:
        found = next((m for m in self.machines if m.name == name), None)
        if found is None:
            raise not_found("Vm", name)
        return found

    def find(self, reference: str) -> Machine:
        """A machine by its id text or its name (the control channel's references)."""
        try:
            return self.get(uuid.UUID(reference))
        except (ValueError, PlatformError):
            return self.by_name(reference)

    # -- changes --

    def add(self, name: str | None, image: str, region: str | None, *, status: str = "running",
            ipv4: bool = False, groups: list[str] | None = None,
            boot: Boot | None = None) -> Machine:
        clock = self.model.clock
        self._made += 1
        vm_id = self.model.ids.v7(clock.advance())
        if name is None or name == "":
            name = f"machine-{self._made}"
        if any(m.name == name for m in self.machines):
            raise conflict(f"a machine named {name} already exists")
        machine = Machine(
            id=vm_id, name=name, image=image, status=status,
            ipv6=f"fd00:5a::{self._made:x}", region=self.model.region(region or "us-west-1"),
            created_at=clock.now(), ipv4=f"198.51.100.{self._made}" if ipv4 else None,
            started_at=clock.now() if status == "running" else None,
            groups=list(groups or []), boot=boot or Boot(**vars(self.boot)),
            booted_at=time.monotonic(),
            metrics={"vm_id": vm_id, "cpu_percent": 12.5, "memory_percent": 40.0,
                     "network_rx_bytes": 1000, "network_tx_bytes": 2000, "uptime_secs": 60,
                     "collected_at": clock.now(), "memory_bytes": 429_496_729,
                     "memory_limit_bytes": 1_073_741_824, "io_read_bytes": 4096,
                     "io_write_bytes": 8192},
            startup={"mode": "FullBoot", "total_ms": 850,
                     "stages": {"boot_ms": 400, "spawn_vmm_ms": 50, "guest_ready_ms": 400}},
            logs=[{"timestamp": clock.now() + i, "vm_id": vm_id, "stream": stream,
                   "message": text}
                  for i, (stream, text) in enumerate((("Kernel", "Linux version 6.1"),
                                                      ("Workload", "listening on :8080"),
                                                      ("LegacyWorkload", "ready"),
                                                      ("Platform", "machine started")))],
        )
        self.machines.append(machine)
        return machine

    def start(self, machine: Machine) -> None:
        machine.apply("start")
        machine.started_at = self.model.clock.advance()
        machine.booted_at = time.monotonic()

    def stop(self, machine: Machine) -> None:
        machine.apply("stop")
        machine.stopped_at = self.model.clock.advance()

    def restart(self, machine: Machine) -> None:
        machine.apply("restart")
        machine.started_at = self.model.clock.advance()
        machine.booted_at = time.monotonic()

    def rename(self, machine: Machine, name: str) -> None:
        if any(m.name == name and m is not machine for m in self.machines):
            raise conflict(f"a machine named {name} already exists")
        machine.name = name

    def delete(self, vm_id: Any) -> None:
        machine = self.get(vm_id)
        self.machines.remove(machine)

    def dedupe(self, key: str | None, params: Any) -> Machine | None:
        """The machine an earlier create with this key made, for the same parameters;
        Conflict for other parameters; None for a key not seen yet."""
        if key is None or key not in self.keys:
            return None
        seen, vm_id = self.keys[key]
        if seen != params:
            raise conflict(f"idempotency key {key} was used for a create with other parameters")
        return self.get(vm_id)

    def remember(self, key: str | None, params: Any, machine: Machine) -> None:
        if key is not None:
            self.keys[key] = (params, machine.id)

    # -- snapshots --

    def capture(self, machine: Machine) -> Snapshot:
        if any(s.vm_id == machine.id and s.status == "capturing" for s in self.snapshots):
            raise conflict(f"a snapshot of machine {machine.id} is already capturing")
        parent = next((s for s in reversed(self.snapshots) if s.vm_id == machine.id), None)
        snapshot = Snapshot(id=self.model.ids.v7(self.model.clock.advance()), vm_id=machine.id,
                            status="capturing", memory_mib=machine.memory_mib,
                            created_at=self.model.clock.now(),
                            parent_id=parent.id if parent else None)
        self.snapshots.append(snapshot)
        return snapshot

    def snapshot(self, snapshot_id: Any) -> Snapshot:
        snapshot_id = uuid.UUID(str(snapshot_id))
        found = next((s for s in self.snapshots if s.id == snapshot_id), None)
        if found is None:
            raise not_found("Snapshot", str(snapshot_id))
        return found

    def list_snapshots(self, vm_id: Any) -> list[Snapshot]:
        """A listing, newest first. Each listing counts as one look at every snapshot of
        the machine: a capture turns ready, or vanishes, after its number of looks."""
        vm_id = uuid.UUID(str(vm_id))
        listed = []
        for s in [s for s in self.snapshots if s.vm_id == vm_id]:
            s.polls += 1
            if s.vanish_after_polls is not None and s.polls >= s.vanish_after_polls:
                self.snapshots.remove(s)
                continue
            if s.status == "capturing" and s.ready_after_polls is not None \
                    and s.polls >= s.ready_after_polls:
                s.apply("replicate")
            listed.append(s)
        return list(reversed(listed))

    # -- the control channel --

    def view(self) -> dict[str, Any]:
        return {"machines": [m.snapshot_view() for m in self.machines],
                "snapshots": [s.view() for s in self.snapshots],
                "heartbeat_s": self.heartbeat_s, "template_without_vm": self.template_without_vm}

    def patch(self, doc: dict[str, Any]) -> None:
        """{"machine": ref, "set": {...}} changes one machine ("boot" takes a boot model,
        "logs", "metrics", "startup", "runtime" fixtures in the codec's form);
        {"snapshot": id, "set": {...}} one snapshot ("vanish" drops it now);
        {"set": {...}} the fleet ("heartbeat_s", "boot", "template_without_vm",
        "status_close_at_once", "local_endpoints")."""
        changes = doc.get("set", {})
        if not isinstance(changes, dict):
            raise ValueError("set takes an object")
        if "machine" in doc:
            target: Any = self.find(doc["machine"])
        elif "snapshot" in doc:
            target = self.snapshot(doc["snapshot"])
            if changes.pop("vanish", False):
                self.snapshots.remove(target)
        else:
            target = self
        for key, value in changes.items():
            if key == "boot":
                value = Boot.from_json(value)
            if not hasattr(target, key) or key.startswith("_") or key in ("id", "model"):
                raise ValueError(f"{type(target).__name__} has no settable {key}")
            setattr(target, key, value)


def seed_fleet(model: Model) -> Fleet:
    """"web" running and ready, "db" stopped."""
    fleet = Fleet(model)
    web = fleet.add("web", "ze/base:latest", "us-west-1", ipv4=True, groups=["frontend"])
    db = fleet.add("db", "base:v2", "eu-central-1")
    db.status, db.stopped_at = "stopped", model.clock.advance()
    # "web" holds a copy of the account's DATABASE_URL and a certificate of its own as a file.
    t = model.clock.now()
    web.secrets = {
        "DATABASE_URL": MachineSecretCopy(model.ids.v7(t), "DATABASE_URL", "seeded-database_url", "Env", t, t),
        "TLS_CERT": MachineSecretCopy(model.ids.v7(t), "TLS_CERT", "seeded-tls_cert", "File", t, t),
    }
    return fleet
