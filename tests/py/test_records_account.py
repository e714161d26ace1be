"""The key, billing, usage and secret records: one table over the classes, then the cases
that are each class's own (masking, required optional fields, nested copies)."""

import pytest
from record_rows import check_record_row

import _ze_sdk as z

SCOPE = z.Scope("vm", ["*"])
KEY_ARGS = ("k1", "ci", "ze_ab", [SCOPE], 2_500_000, 2.5, 5, 0.000005, 2_499_995, 2.499995, "active", 7)
API_KEY = z.ApiKey(*KEY_ARGS)
SECRET = z.Secret("db", 1, 2)
ROTATION = z.SecretRotation(1, 2, 3, ["m1"], ["r1"])
LIFECYCLE = z.BillingLifecycle("active")
RECHARGE = z.AutoRecharge(True, 10_000, 0.01, 20_000, 0.02, None, False)
TOP_UP = z.TopUp("t", 10_000, 0.01, "paid", False, 3)
LIMITS = z.BillingLimits(1, 2, [3, 4], 5, 6, 7, 8)
EVENT = z.UsageEvent("e", "k", "p", "cpu", 1, "vcpu-seconds", 2, 0.000002, None, None, 9)
ACTIVITY = z.AccountActivity("a", "top_up", 10_000, 0.01, "paid", 4)
POINT = z.UsagePoint(60000, "vm_cpu", 3600, 2500, 0.0025)

# class, its fields in order, one argument tuple, the text form of those arguments, and one
# wrong-type argument (position, value) with its message.
CASES = [
    (z.Scope, "resource actions", ("vm", ["read"]), "Scope(resource='vm', actions=['read'])", (1, "x")),
    (z.ApiKey, "id name key_prefix scopes limit_microcredits limit_usd consumed_microcredits consumed_usd "
     "remaining_microcredits remaining_usd state created_at expires_at last_used_at parent_id", KEY_ARGS,
     "ApiKey(id='k1', name='ci', key_prefix='ze_ab', scopes=[Scope(resource='vm', actions=['*'])], "
     "limit_microcredits=2500000, limit_usd=2.5, consumed_microcredits=5, consumed_usd=5e-06, "
     "remaining_microcredits=2499995, remaining_usd=2.499995, state='active', created_at=7, expires_at=None, "
     "last_used_at=None, parent_id=None)", (3, [1])),
    (z.CreatedKey, "key secret", (API_KEY, "s3cr3t"), None, (0, {})),
    (z.UsageSummary, "balance_microcredits balance_usd total_added_microcredits total_added_usd "
     "spent_microcredits spent_usd", (-5000000, -5.0, 0, 0.0, 5000000, 5.0),
     "UsageSummary(balance_microcredits=-5000000, balance_usd=-5.0, total_added_microcredits=0, "
     "total_added_usd=0.0, spent_microcredits=5000000, spent_usd=5.0)", (0, 5.0)),
    (z.Secret, "name created_at updated_at", ("db", 1, 2), "Secret(name='db', created_at=1, updated_at=2)",
     (1, "1")),
    (z.SecretRotation, "machines_updated files_refreshed pending_next_boot failed_machines failed_regions",
     (0, 0, 0, [], ["r"]), "SecretRotation(machines_updated=0, files_refreshed=0, pending_next_boot=0, "
     "failed_machines=[], failed_regions=['r'])", (3, "vm")),
    (z.SecretWrite, "secret rotation", (SECRET,),
     "SecretWrite(secret=Secret(name='db', created_at=1, updated_at=2), rotation=None)", (1, 5)),
    (z.MachineSecret, "id name inject_as created_at updated_at", ("i", "n", "env", 1, 2),
     "MachineSecret(id='i', name='n', inject_as='env', created_at=1, updated_at=2)", (2, None)),
    (z.BillingLifecycle, "phase zero_balance_started_at compute_grace_ends_at data_retention_ends_at deleted_at",
     ("whatever",), "BillingLifecycle(phase='whatever', zero_balance_started_at=None, compute_grace_ends_at=None, "
     "data_retention_ends_at=None, deleted_at=None)", (1, "0")),
    (z.AutoRecharge, "enabled threshold_microcredits threshold_usd amount_microcredits amount_usd "
     "payment_method_id payment_method_eligible last_failure", (True, 1, 1, 2, 2.0, None, False), None,
     (0, 1)),
    (z.TopUp, "id amount_microcredits amount_usd status save_payment_method created_at paid_at",
     ("t", 1, 0.000001, "odd", True, 2), "TopUp(id='t', amount_microcredits=1, amount_usd=1e-06, status='odd', "
     "save_payment_method=True, created_at=2, paid_at=None)", (4, 0)),
    (z.BillingLimits, "minimum_microcredits maximum_microcredits presets_microcredits "
     "minimum_auto_recharge_threshold_microcredits maximum_auto_recharge_threshold_microcredits "
     "minimum_auto_recharge_amount_microcredits maximum_auto_recharge_amount_microcredits",
     (1, 2, (), 3, 4, 5, 6), None, (2, [2.5])),
    (z.BillingStatus, "balance_microcredits balance_usd total_added_microcredits total_added_usd "
     "spent_microcredits spent_usd lifecycle top_ups auto_recharge limits",
     (1, 1.0, 2, 2.0, 3, 3.0, LIFECYCLE, (), RECHARGE, LIMITS), None, (6, {})),
    (z.UsageEvent, "id key_id pool_id resource_type quantity unit cost_microcredits cost_usd resource_id "
     "resource_name created_at", ("e", "k", "p", "cpu", 1, "u", 2, 0.5, None, None, 9), None, (4, 1.5)),
    (z.AccountActivity, "id kind amount_microcredits amount_usd status created_at effective_at",
     ("a", "top_up", 1, 1, "paid", 2), None, (2, "1")),
    (z.ResourceSpend, "resource_type total_quantity cost_microcredits cost_usd", ("cpu", 1, 2, 3.0),
     "ResourceSpend(resource_type='cpu', total_quantity=1, cost_microcredits=2, cost_usd=3.0)", (0, 1)),
    (z.InstanceSpend, "resource_type resource_id resource_name total_quantity cost_microcredits cost_usd "
     "event_count", ("cpu", None, None, 1, 2, 0.000002, 1), None, (6, "1")),
    (z.DailySpend, "day cost_microcredits cost_usd", ("2024-01-02", 1500000, 1.5),
     "DailySpend(day='2024-01-02', cost_microcredits=1500000, cost_usd=1.5)", (2, "1.5")),
    (z.UsagePoint, "bucket_start resource_type total_quantity cost_microcredits cost_usd",
     (60000, "vm_cpu", 3600, 2500, 0.0025), "UsagePoint(bucket_start=60000, resource_type='vm_cpu', "
     "total_quantity=3600, cost_microcredits=2500, cost_usd=0.0025)", (0, 1.0)),
    (z.UsageReport, "pool_id since until total_cost_microcredits total_cost_usd by_resource by_instance by_day "
     "series recent_events account_activity", ("p", None, None, 0, 0.0, [], [], [], [], [], []),
     "UsageReport(pool_id='p', since=None, until=None, total_cost_microcredits=0, total_cost_usd=0.0, "
     "by_resource=[], by_instance=[], by_day=[], series=[], recent_events=[], account_activity=[])",
     (8, [z.DailySpend("d", 1, 1.0)])),
    (z.Checkout, "url session_id top_up_id amount_microcredits amount_usd status save_payment_method",
     ("https://pay/", "s", "t", 1, 1, "open", True), None, (6, 1)),
]


@pytest.mark.parametrize("cls, fields, args, text, wrong", CASES, ids=[c[0].__name__ for c in CASES])
def test_record_table(cls, fields, args, text, wrong):
    # Every row passes exactly the parameters without a default.
    check_record_row(cls, fields, args, text=text, required=len(args), wrong=wrong)


def test_twenty_one_classes_are_registered_in_order():
    order = [n for n in z.__all__ if n in {c[0].__name__ for c in CASES}]
    assert order == ["Scope", "ApiKey", "UsageSummary", "CreatedKey", "Secret", "SecretRotation", "SecretWrite",
                     "MachineSecret", "BillingLifecycle", "AutoRecharge", "TopUp", "BillingLimits",
                     "BillingStatus", "UsageEvent", "AccountActivity", "ResourceSpend", "InstanceSpend",
                     "DailySpend", "UsagePoint", "UsageReport", "Checkout"]


def test_created_key_masks_its_secret_only_in_text():
    for secret in ("", "ze_live_0123456789abcdef"):
        created = z.CreatedKey(API_KEY, secret)
        assert repr(created) == str(created) == f"CreatedKey(key={API_KEY!r}, secret=***)"
        assert created.secret == created["secret"] == created.get("secret") == secret
        assert created.to_dict()["secret"] == secret and created.values()[1] == secret
        assert dict(created.items())["secret"] == secret
    assert isinstance(z.CreatedKey(API_KEY, "s").to_dict()["key"], z.ApiKey)
    with pytest.raises(TypeError, match="^argument 'key': 'dict' object is not an instance of 'ApiKey'"):
        z.CreatedKey({}, "s")


def test_api_key_required_optionals():
    with pytest.raises(TypeError, match=r"^ApiKey.__new__\(\) missing 1 required positional argument: "
                                        r"'created_at'$"):
        z.ApiKey(*KEY_ARGS[:11])
    plain = z.ApiKey("k", "n", None, [], None, None, 0, 0.0, None, None, "anything", 1)
    assert (plain.expires_at, plain.last_used_at, plain.parent_id, plain.limit_usd) == (None, None, None, None)
    assert plain.state == "anything"
    with pytest.raises(TypeError, match="takes from 12 to 15 positional arguments but 16 were given"):
        z.ApiKey(*KEY_ARGS, 1, 2, "p", "extra")
    with pytest.raises(TypeError, match="^argument 'scopes': 'str' object is not an instance of 'Scope'"):
        z.ApiKey("k", "n", None, ["vm:*"], None, None, 0, 0.0, None, None, "active", 1)
    with pytest.raises(TypeError, match="^argument 'scopes': Can't extract `str` to `Vec`"):
        z.ApiKey("k", "n", None, "vm:*", None, None, 0, 0.0, None, None, "active", 1)


def test_constructor_errors_of_the_billing_records():
    with pytest.raises(TypeError, match=r"^UsageEvent.__new__\(\) missing 2 required positional arguments: "
                                        r"'resource_id' and 'resource_name'$"):
        z.UsageEvent(id="e", key_id="k", pool_id="p", resource_type="cpu", quantity=1, unit="u",
                     cost_microcredits=1, cost_usd=1.0, created_at=1)
    with pytest.raises(TypeError, match=r"takes from 1 to 2 positional arguments but 3 were given"):
        z.SecretWrite(SECRET, None, None)
    with pytest.raises(TypeError, match=r"takes 5 positional arguments but 6 were given"):
        z.MachineSecret("i", "n", "env", 1, 2, 3)
    with pytest.raises(TypeError, match=r"^argument 'secret': 'None' is not an instance of 'Secret'"):
        z.SecretWrite(None)
    with pytest.raises(TypeError, match=r"^argument 'rotation': 'int' object is not an instance of "
                                        r"'SecretRotation'"):
        z.SecretWrite(SECRET, 5)
    with pytest.raises(TypeError, match=r"^argument 'top_ups': 'str' object is not an instance of 'TopUp'"):
        z.BillingStatus(1, 1.0, 2, 2.0, 3, 3.0, LIFECYCLE, [TOP_UP, "x"], RECHARGE, LIMITS)
    with pytest.raises(TypeError, match=r"^argument 'top_ups': 'int' object is not an instance of 'Sequence'"):
        z.BillingStatus(1, 1.0, 2, 2.0, 3, 3.0, LIFECYCLE, 5, RECHARGE, LIMITS)
    with pytest.raises(OverflowError):
        z.BillingLimits(1, 2, [2**63], 3, 4, 5, 6)
    with pytest.raises(TypeError, match=r"^argument 'balance_microcredits': "):
        z.UsageSummary(5.0, 1, 0, 0, 0, 0)
    assert z.UsageSummary(1, 2, 3, 4, 5, 6).values() == [1, 2.0, 3, 4.0, 5, 6.0]
    with pytest.raises(TypeError, match=r"^argument 'save_payment_method': "):
        z.Checkout("u", "s", "t", 1, 1.0, "open", 1)
    with pytest.raises(TypeError, match=r"^argument 'series': Can't extract `str` to `Vec`"):
        z.UsageReport("p", None, None, 0, 0.0, [], [], [], "abc", [], [])
    with pytest.raises(TypeError):
        z.UsageReport("p", until=None, total_cost_microcredits=0, total_cost_usd=0.0, by_resource=[],
                      by_instance=[], by_day=[], series=[], recent_events=[], account_activity=[])
    # The first failing argument in parameter order is the one reported.
    with pytest.raises(TypeError, match=r"^argument 'by_resource': "):
        z.UsageReport("p", None, None, 0, 0.0, [POINT], [], [], "abc", [], [])


def test_nested_values_are_copied_in_and_rebuilt_on_every_read():
    write = z.SecretWrite(SECRET, ROTATION)
    assert write.secret is not SECRET and write.secret is not write.secret
    assert write.secret.to_dict() == SECRET.to_dict()
    failed = write.rotation.failed_machines
    failed.append("m2")
    assert write.rotation.failed_machines == ["m1"]

    status = z.BillingStatus(1, 1.0, 2, 2.0, 3, 3.0, LIFECYCLE, (TOP_UP, TOP_UP), RECHARGE, LIMITS)
    assert status.lifecycle is not status.lifecycle and status.lifecycle != status.lifecycle
    top_ups = status.top_ups
    assert len(top_ups) == 2 and all(isinstance(t, z.TopUp) for t in top_ups)
    top_ups.append(TOP_UP)
    assert len(status.top_ups) == 2
    assert status.limits.presets_microcredits == [3, 4]
    assert repr(status).startswith("BillingStatus(balance_microcredits=1, balance_usd=1.0, ")
    assert "lifecycle=BillingLifecycle(phase='active'" in repr(status) and "top_ups=[TopUp(" in repr(status)

    report = z.UsageReport("p", 1, 2, 0, 0.0, [], [], [], (POINT,), [EVENT], [ACTIVITY])
    first, second = report.series, report.series
    assert first is not second and first[0] is not second[0] and repr(first[0]) == repr(POINT)
    first.append(POINT)
    assert len(report.series) == 1
    assert isinstance(report.to_dict()["series"][0], z.UsagePoint)
    assert "since" in z.UsageReport("p", None, None, 0, 0.0, [], [], [], [], [], [])

    created = z.CreatedKey(API_KEY, "s")
    assert created.key is not created.key and created.key.scopes[0] is not SCOPE
