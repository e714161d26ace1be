"""The account's money and metered usage."""

from __future__ import annotations

import time
import uuid
from dataclasses import dataclass, field
from typing import Any

from ..errors import invalid_request
from .keys import Keys
from .seeded import Clock, Ids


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
