"""Usage against the simulator: the billing status and summary, a key's charges, the spend
report, checkouts, and replies scripted at the edges (missing exact fields, cents that
disagree, amounts past the 64-bit range)."""

import uuid

import pytest
from conftest import calls_of

import _ze_sdk
from _ze_sdk import InvalidArgument, NotFound, Unavailable

I64_MAX, I64_MIN = 2**63 - 1, -2**63


def only_call(sim, op):
    calls = calls_of(sim, op)
    assert len(calls) == 1, calls
    return calls[0]


def status_reply(**changes):
    reply = {
        "balance_cents": 1, "total_added_cents": 2, "spent_cents": 3,
        "lifecycle": {"phase": "ComputeGrace", "compute_grace_ends_at": 9},
        "top_ups": [{"id": str(uuid.UUID(int=1)), "amount_cents": 1999, "status": "Paid",
                     "save_payment_method": True, "created_at": 5, "paid_at": 6},
                    {"id": str(uuid.UUID(int=2)), "amount_cents": 922337203685478, "status": "Canceled",
                     "save_payment_method": False, "created_at": 7}],
        "auto_recharge": {"enabled": True, "threshold_cents": -922337203685478, "recharge_amount_cents": 1,
                          "payment_method_auto_recharge_eligible": False, "last_failure": "declined"},
        "limits": {"top_up_preset_amount_cents": [500, 1000, 2500], "min_top_up_amount_cents": 1,
                   "max_top_up_amount_cents": 2, "min_auto_recharge_threshold_cents": 3,
                   "max_auto_recharge_threshold_cents": 4, "min_auto_recharge_amount_cents": 5,
                   "max_auto_recharge_amount_cents": 6},
        "balance_microcredits": -1_500_000, "total_added_microcredits": 25_000_001,
        "spent_microcredits": 26_500_001,
    }
    reply.update(changes)
    return {key: value for key, value in reply.items() if value is not None}


def script_reply(sim, op, value):
    sim.control({"cmd": "script", "op": op, "attempt": None, "script": {"steps": [{"reply": value}]}})


async def test_status_and_summary_from_the_seeded_account(client, platform):
    status = await client.usage().status()
    assert type(status) is _ze_sdk.BillingStatus
    assert status.balance_microcredits == 37_654_321 and status.balance_usd == 37.654321
    assert status.spent_microcredits == status.total_added_microcredits - status.balance_microcredits
    assert status.lifecycle.phase == "active" and [t.status for t in status.top_ups] == ["paid", "paid"]
    assert status.limits.presets_microcredits == [5_000_000, 10_000_000, 25_000_000]
    assert str(uuid.UUID(status.auto_recharge.payment_method_id)) == status.auto_recharge.payment_method_id
    summary = await client.usage().summary()
    assert summary.values() == status.values()[:6]
    assert [e["slots"]["count"] for e in calls_of(platform, "billing.status")] == [0, 0]


async def test_status_prefers_exact_fields_and_scales_cents_saturating(client, platform):
    script_reply(platform, "billing.status", status_reply())
    status = await client.usage().status()
    assert (status.balance_microcredits, status.balance_usd) == (-1_500_000, -1.5)
    assert (status.total_added_microcredits, status.spent_microcredits) == (25_000_001, 26_500_001)
    assert status.lifecycle.to_dict() == {"phase": "compute_grace", "zero_balance_started_at": None,
                                          "compute_grace_ends_at": 9, "data_retention_ends_at": None,
                                          "deleted_at": None}
    first, second = status.top_ups
    assert (first.amount_microcredits, first.amount_usd, first.status, first.paid_at) == (19_990_000, 19.99, "paid", 6)
    assert (second.amount_microcredits, second.status, second.paid_at) == (I64_MAX, "canceled", None)
    assert first.id == str(uuid.UUID(int=1))
    recharge = status.auto_recharge
    assert (recharge.threshold_microcredits, recharge.amount_microcredits) == (I64_MIN, 10_000)
    assert (recharge.payment_method_id, recharge.payment_method_eligible, recharge.last_failure) == (None, False, "declined")
    assert status.limits.values() == [10_000, 20_000, [5_000_000, 10_000_000, 25_000_000], 30_000, 40_000, 50_000, 60_000]


@pytest.mark.parametrize("missing, named", [
    (("balance_microcredits", "total_added_microcredits", "spent_microcredits"), "balance_microcredits"),
    (("total_added_microcredits",), "total_added_microcredits"),
    (("spent_microcredits",), "spent_microcredits"),
])
async def test_status_from_a_server_without_the_exact_ledger(client, platform, missing, named):
    script_reply(platform, "billing.status", status_reply(**{m: None for m in missing}))
    for call in (client.usage().status, client.usage().summary):
        with pytest.raises(Unavailable) as raised:
            await call()
        assert str(raised.value) == (
            f"not ready: billing status from this server predates exact ledger field '{named}' [NotReady]")


async def test_a_lifecycle_phase_without_a_value_fails_the_decode(client, platform):
    script_reply(platform, "billing.status", status_reply(lifecycle={"phase": {"$unknown": 1}}))
    with pytest.raises(Unavailable):
        await client.usage().status()


async def test_events_of_a_key(client, platform):
    keys = {k.name: k for k in await client.keys().list()}
    platform.reset()
    events = await client.usage().events(keys["ci"].id)
    entry = only_call(platform, "billing.usage_events")
    assert entry["slots"] == {"count": 5, "present": [0, 4]} and entry["request"]["limit"] == 100
    assert events and all(e.key_id == keys["ci"].id for e in events)
    assert [e.created_at for e in events] == sorted((e.created_at for e in events), reverse=True)
    cpu = next(e for e in events if e.resource_type == "vm_cpu")
    assert (cpu.cost_microcredits, cpu.cost_usd, cpu.unit, cpu.resource_name) == (1_500_000, 1.5, "vcpu-seconds", "build-box")

    platform.reset()
    filtered = await client.usage().events(keys["root"].id, 0, 2**62, "api_call", 0)
    entry = only_call(platform, "billing.usage_events")
    assert entry["slots"] == {"count": 5, "present": [0, 1, 2, 3, 4]}
    assert entry["request"]["limit"] == 0 and entry["request"]["resource_type"] == "api_call"
    assert len(filtered) == 1 and filtered[0].resource_id is None

    with pytest.raises(NotFound):
        await client.usage().events(str(uuid.uuid4()))
    platform.reset()
    with pytest.raises(InvalidArgument) as raised:
        await client.usage().events("k-1")
    assert str(raised.value) == 'key id must be an id as returned by the API, got "k-1"'
    assert platform.log() == []
    with pytest.raises(OverflowError):
        client.usage().events(keys["ci"].id, limit=-1)


async def test_report_rolls_up_and_buckets_only_on_request(client, platform):
    report = await client.usage().report()
    entry = only_call(platform, "billing.usage_summary")
    assert entry["slots"] == {"count": 4, "present": [3]}
    assert report.series == [] and report.since is None and report.by_day and report.by_instance
    assert report.total_cost_microcredits == sum(r.cost_microcredits for r in report.by_resource)
    assert {r.resource_type for r in report.by_resource} >= {"vm_cpu", "network_egress", "api_call"}
    assert all(type(a) is _ze_sdk.AccountActivity and a.kind == "top_up" and a.amount_microcredits == 25_000_000
               for a in report.account_activity)

    platform.reset()
    bucketed = await client.usage().report(since=0, bucket_seconds=86_400)
    assert only_call(platform, "billing.usage_summary")["slots"] == {"count": 5, "present": [0, 3, 4]}
    assert bucketed.series and bucketed.since == 0
    assert all(type(p) is _ze_sdk.UsagePoint for p in bucketed.series)

    with pytest.raises(InvalidArgument):
        await client.usage().report(bucket_seconds=60)


async def test_report_amounts_come_from_the_exact_fields(client, platform):
    pool = uuid.UUID(int=7)
    row = {"total_cost_micro_usd": 2500, "total_cost_cents": 99}
    script_reply(platform, "billing.usage_summary", {"summary": {
        "billing_pool_id": str(pool), "until": 50, "total_cost_micro_usd": 1, "total_cost_cents": 100,
        "resources": [{"resource_type": "VmCpu", "total_quantity": 3, **row}],
        "recent_events": [], "daily_spend": [{"day": "2024-01-02", **row}],
        "resource_spend": [{"resource_type": "Disk", "total_quantity": 4, "event_count": 2, **row}],
        "account_activity": [{"id": str(pool), "kind": "TopUp", "amount_cents": 250, "status": "Failed",
                              "created_at": 1}],
        "usage_series": [{"bucket_start": 60000, "resource_type": "VmMemory", "total_quantity": 5, **row}]}})
    report = await client.usage().report()
    assert (report.pool_id, report.since, report.until, report.total_cost_usd) == (str(pool), None, 50, 0.000001)
    assert report.by_resource[0].to_dict() == {"resource_type": "vm_cpu", "total_quantity": 3,
                                               "cost_microcredits": 2500, "cost_usd": 0.0025}
    assert report.by_day[0].to_dict() == {"day": "2024-01-02", "cost_microcredits": 2500, "cost_usd": 0.0025}
    assert (report.by_instance[0].resource_id, report.by_instance[0].event_count) == (None, 2)
    assert report.series[0].resource_type == "vm_memory"
    activity = report.account_activity[0]
    assert (activity.amount_microcredits, activity.amount_usd, activity.status) == (2_500_000, 2.5, "failed")


@pytest.mark.parametrize("micro, cents", [(25_000_000, 2500), (10_000, 1), (0, 0), (-20_000, -2)])
async def test_checkout_sends_whole_cents(client, platform, micro, cents):
    checkout = await client.usage().checkout(micro, True)
    entry = only_call(platform, "billing.create_checkout")
    assert entry["slots"] == {"count": 2, "present": [0, 1]}
    assert entry["request"] == {"amount_microcredits": cents, "save_payment_method": True}
    assert (checkout.amount_microcredits, checkout.amount_usd) == (micro, micro / 1e6)
    assert checkout.url.startswith("https://pay.example.test/") and checkout.save_payment_method
    assert str(uuid.UUID(checkout.top_up_id)) == checkout.top_up_id


async def test_checkout_refuses_part_cents_and_saturates_the_reply(client, platform):
    for amount in (25_000_001, 15_000, -5_000):
        with pytest.raises(InvalidArgument) as raised:
            await client.usage().checkout(amount)
        assert str(raised.value) == ("invalid request: a checkout amount must be a whole number of cents "
                                     f"(10000 microcredits); {amount} is not [InvalidRequest]")
    assert calls_of(platform, "billing.create_checkout") == []
    with pytest.raises(TypeError):
        client.usage().checkout(10_000, 1)
    script_reply(platform, "billing.create_checkout", {
        "url": "HTTPS://Pay.Example.TEST:443/x", "session_id": "s", "top_up_id": str(uuid.UUID(int=3)),
        "amount_cents": 922337203685478, "status": "open", "save_payment_method": False})
    checkout = await client.usage().checkout(10_000)
    assert (checkout.url, checkout.amount_microcredits) == ("https://pay.example.test/x", I64_MAX)


async def test_a_client_without_a_transport_fails_with_that_before_any_amount_check(platform, monkeypatch):
    # The transport comes first: the amount, no whole number of cents, is never looked at.
    monkeypatch.setenv("ZE_TLS_CA_FILE", "/nonexistent/ca.pem")
    usage = _ze_sdk.Client(token="sim-token", base_url=platform.base_url).usage()
    with pytest.raises(Unavailable) as raised:
        await usage.checkout(15_000)
    assert str(raised.value).startswith(
        "transport error: failed to read TLS CA certificates from /nonexistent/ca.pem: ")
    assert platform.log() == []
