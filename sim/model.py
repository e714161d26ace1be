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

from .errors import PlatformError, conflict, invalid_request, not_found, unauthorized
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


# --- API keys ---------------------------------------------------------------------------


def _forbidden(message: str) -> PlatformError:
    return PlatformError({"Forbidden": {"message": message}})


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
                raise _forbidden(f"the caller holds no scope on {scope['resource']!r}")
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
    fleet: Fleet = field(init=False)
    keys: Keys = field(init=False)
    billing: Billing = field(init=False)
    secrets: Secrets = field(init=False)
    templates: TemplateCache = field(init=False)
    stores: dict[str, ContentStore] = field(default_factory=dict)  # region slug -> its store
    switch_yields: list[Any] | None = None  # what "vm.switch" yields, when a test set it

    def secret_copies(self, name: str) -> int:
        """How many machines hold a copy of the account secret `name`."""
        return 0

    def content_store(self, slug: str) -> ContentStore:
        """The region's content store, made empty on first use."""
        self.region(slug)
        return self.stores.setdefault(slug, ContentStore())

    def region(self, slug: str) -> Region:
        found = next((r for r in self.regions if r.slug == slug), None)
        if found is None:
            raise PlatformError({"NotFound": {"resource": "Region", "identifier": slug}})
        return found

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
        "status_close_at_once")."""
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
    fleet.add("web", "ze/base:latest", "us-west-1", ipv4=True, groups=["frontend"])
    db = fleet.add("db", "base:v2", "eu-central-1")
    db.status, db.stopped_at = "stopped", model.clock.advance()
    return fleet
