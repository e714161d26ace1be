"""Keys against the simulator: request layouts, results, local refusals, the platform's
refusals, and one key's whole life."""

import math
import uuid

import pytest
from conftest import calls_of

import _ze_sdk
from _ze_sdk import InvalidArgument, NotFound, PermissionDenied, Unauthorized

SCOPE_TAIL = ' must be RESOURCE:ACTIONS, e.g. "vm:*" or "secret:read,list"'


def only_call(sim, op):
    calls = calls_of(sim, op)
    assert len(calls) == 1, calls
    return calls[0]


def slots(entry):
    return entry["slots"]["count"], entry["slots"]["present"]


async def test_create_sends_only_what_was_given(client, platform):
    created = await client.keys().create("bot", scopes=["vm:*", "secret:read,,list,"])
    entry = only_call(platform, "billing.create_token")
    assert slots(entry) == (2, [0, 1])
    assert entry["request"]["scopes"] == [{"resource": "vm", "actions": ["*"]},
                                          {"resource": "secret", "actions": ["read", "list"]}]
    assert type(created) is _ze_sdk.CreatedKey and created.secret.startswith("ze_sim_")
    assert repr(created).endswith(", secret=***)") and created.secret not in repr(created)
    key = created.key
    assert (key.name, key.state, key.limit_usd, key.remaining_microcredits) == ("bot", "active", None, None)
    assert [s.to_dict() for s in key.scopes] == [{"resource": "vm", "actions": ["*"]},
                                                 {"resource": "secret", "actions": ["read", "list"]}]

    platform.reset()
    await client.keys().create("", 12.5, None, 1_800_000_000_000)
    entry = only_call(platform, "billing.create_token")
    assert slots(entry) == (5, [0, 1, 2, 4])
    assert entry["request"]["scopes"] == [] and entry["request"]["name"] == ""
    assert entry["request"]["spend_limit_microcredits"] == 12_500_000

    platform.reset()
    await client.keys().create("t", expires_at=5)
    assert slots(only_call(platform, "billing.create_token")) == (5, [0, 1, 4])


@pytest.mark.parametrize("usd, micro", [(0.0000025, 3), (-3.0000005, -3_000_001), (5e-7, 1), (0, 0),
                                        (1e300, 2**63 - 1), (-math.inf, -2**63), (7, 7_000_000)])
async def test_create_converts_dollars(client, platform, usd, micro):
    await client.keys().create("cap", limit_usd=usd)
    assert only_call(platform, "billing.create_token")["request"]["spend_limit_microcredits"] == micro


async def test_local_refusals_arrive_through_the_future_and_send_nothing(client, platform):
    keys = client.keys()
    bad_id = "not-an-id"
    cases = [
        (keys.create("k", scopes=["vm:*", "vm", ":x"]), InvalidArgument, 'scope "vm"' + SCOPE_TAIL),
        (keys.create("k", scopes=['a"b\\c']), InvalidArgument, 'scope "a\\"b\\\\c"' + SCOPE_TAIL),
        (keys.create("k", scopes=["vm:"]), InvalidArgument, 'scope "vm:"' + SCOPE_TAIL),
        (keys.create("k", scopes=["x"], limit_usd=math.nan), InvalidArgument, 'scope "x"' + SCOPE_TAIL),
        (keys.create("k", limit_usd=math.nan), InvalidArgument, "limit_usd must be a number of US dollars, got NaN"),
        (keys.update(bad_id, limit_usd=1.0, clear_limit=True), InvalidArgument,
         f'key id must be an id as returned by the API, got "{bad_id}"'),
        (keys.update(str(uuid.uuid4()), limit_usd=1.0, clear_limit=True), InvalidArgument,
         "pass limit_usd to set a cap or clear_limit to remove one, not both"),
        (keys.update(str(uuid.uuid4()), limit_usd=math.nan), InvalidArgument,
         "limit_usd must be a number of US dollars, got NaN"),
        (keys.get("12"), InvalidArgument, 'key id must be an id as returned by the API, got "12"'),
        (keys.revoke(""), InvalidArgument, 'key id must be an id as returned by the API, got ""'),
    ]
    for future, kind, message in cases:
        with pytest.raises(kind) as raised:
            await future
        assert raised.type is kind and str(raised.value) == message
    assert platform.log() == []


def test_argument_errors_raise_at_the_call(client):
    keys = client.keys()
    cases = [
        (lambda: keys.create(), TypeError, "Keys.create() missing 1 required positional argument: 'name'"),
        (lambda: keys.create("k", scopes="vm:*"), TypeError, "argument 'scopes': Can't extract `str` to `Vec`"),
        (lambda: keys.create("k", limit_usd="1"), TypeError, "argument 'limit_usd': "),
        (lambda: keys.list(include_revoked=1), TypeError, "argument 'include_revoked': "),
        (lambda: keys.update("i", clear_limit=1), TypeError, "argument 'clear_limit': "),
        (lambda: keys.get(5), TypeError, "argument 'id': 'int' object is not an instance of 'str'"),
        (lambda: keys.revoke("a", "b"), TypeError, "Keys.revoke() takes 1 positional argument"),
    ]
    for call, kind, message in cases:
        with pytest.raises(kind) as raised:
            call()
        assert str(raised.value).startswith(message)


async def test_list_flattens_in_pre_order_and_the_platform_filters(client, platform):
    keys = await client.keys().list()
    entry = only_call(platform, "billing.list_tokens")
    assert slots(entry) == (1, [0]) and entry["request"] == {"include_revoked": False}
    assert [k.name for k in keys] == ["root", "ci", "ci-job", "paused", "deploy"]
    by_name = {k.name: k for k in keys}
    assert by_name["ci"].parent_id == by_name["root"].id and by_name["ci-job"].parent_id == by_name["ci"].id
    assert by_name["root"].parent_id is None and by_name["paused"].state == "disabled"
    assert by_name["ci"].limit_usd == 25.0 and by_name["ci"].remaining_microcredits == 22_500_000
    assert type(by_name["root"].consumed_usd) is float

    platform.reset()
    everything = await client.keys().list(True)
    assert only_call(platform, "billing.list_tokens")["request"] == {"include_revoked": True}
    assert [k.name for k in everything] == ["root", "ci", "ci-job", "paused", "retired", "deploy"]
    assert everything[4].state == "revoked"


async def test_list_flattens_a_deep_reply_and_revoked_outranks_disabled(client, platform):
    def token(n, children=(), revoked_at=None, disabled_at=None, parent=None):
        return {"id": str(uuid.UUID(int=n)), "name": f"k{n}", "token_prefix": None,
                "spend_limit_microcredits": None, "spent_microcredits": n, "balance_remaining_microcredits": None,
                "scopes": [], "expires_at": None, "last_used_at": None, "revoked_at": revoked_at, "created_at": n,
                "child_tokens": [token(c, grand, parent=n) for c, grand in children],
                "parent_id": None if parent is None else str(uuid.UUID(int=parent)), "disabled_at": disabled_at}

    # k1 holds k2 (holding k3 and k4) and k5; k6 stands alone. Each key's
    # children follow it before its next sibling.
    tree = [token(1, [(2, [(3, []), (4, [])]), (5, [])], revoked_at=7, disabled_at=8), token(6, disabled_at=9)]
    tree[0]["child_tokens"][0]["revoked_at"] = 7
    tree[0]["child_tokens"][1]["disabled_at"] = 9
    platform.control({"cmd": "script", "op": "billing.list_tokens", "attempt": None,
                      "script": {"steps": [{"reply": {"tokens": tree}}]}})
    keys = await client.keys().list()
    assert [(k.name, k.state, k.consumed_microcredits) for k in keys] == [
        ("k1", "revoked", 1), ("k2", "revoked", 2), ("k3", "active", 3), ("k4", "active", 4),
        ("k5", "disabled", 5), ("k6", "disabled", 6)]
    assert [k.parent_id and uuid.UUID(k.parent_id).int for k in keys] == [None, 1, 2, 2, 1, None]


async def test_get_matches_every_id_form_and_names_a_missing_key_as_passed(client, platform):
    keys = await client.keys().list(True)
    grandchild = next(k for k in keys if k.name == "ci-job")
    u = uuid.UUID(grandchild.id)
    for form in (grandchild.id, grandchild.id.upper(), u.hex, "{" + str(u) + "}", u.urn):
        found = await client.keys().get(form)
        assert repr(found) == repr(grandchild)
    revoked = next(k for k in keys if k.name == "retired")
    assert (await client.keys().get(revoked.id)).state == "revoked"
    assert all(e["request"] == {"include_revoked": True} for e in calls_of(platform, "billing.list_tokens")[1:])
    missing = str(uuid.uuid4()).upper()
    with pytest.raises(NotFound) as raised:
        await client.keys().get(missing)
    assert str(raised.value) == f"no key {missing}"


async def test_update_writes_six_slots_and_the_cap_change(client, platform):
    ci = next(k for k in await client.keys().list() if k.name == "ci")
    cases = [
        ({}, [0, 5], {"clear_limit": False}),
        ({"clear_limit": True}, [0, 5], {"clear_limit": True}),
        ({"limit_usd": 3.0}, [0, 2, 5], {"spend_limit_microcredits": 3_000_000, "clear_limit": False}),
        ({"disabled": False, "name": ""}, [0, 1, 3, 5], {"disabled": False, "name": "", "clear_limit": False}),
    ]
    for kwargs, present, expected in cases:
        platform.reset()
        key = await client.keys().update(ci.id, **kwargs)
        entry = only_call(platform, "billing.update_token")
        assert slots(entry) == (6, present), kwargs
        request = dict(entry["request"])
        assert uuid.UUID(str(request.pop("key_id"))) == uuid.UUID(ci.id)
        assert request == expected
        assert key.id == ci.id
    platform.reset()
    key = await client.keys().update(ci.id, limit_usd=3.0, disabled=True)
    assert (key.limit_microcredits, key.state) == (3_000_000, "disabled")


async def test_a_key_from_mint_to_revocation(client, platform, sim):
    keys = client.keys()
    created = await keys.create("agent", 1.5, ["vm:read"])
    minted = created.key
    mine = _ze_sdk.Client(token=created.secret, base_url=sim.base_url)
    assert repr(await mine.keys().current()) == repr(minted)
    current = calls_of(platform, "billing.get_token", created.secret)
    assert len(current) == 1 and current[0]["slots"]["count"] == 0

    child = (await mine.keys().create("agent-child", scopes=["vm:read"])).key
    assert child.parent_id == minted.id
    with pytest.raises(PermissionDenied):
        await mine.keys().create("escalate", scopes=["secret:read"])
    listed = await keys.list()
    names = [k.name for k in listed]
    assert names.index("agent-child") == names.index("agent") + 1

    assert await keys.revoke(minted.id) is None
    assert slots(only_call(platform, "billing.revoke_token")) == (1, [0])
    states = {k.name: k.state for k in await keys.list(True)}
    assert states["agent"] == states["agent-child"] == "revoked"
    with pytest.raises(InvalidArgument):
        await keys.update(child.id, name="again")
    with pytest.raises(Unauthorized):
        await mine.keys().current()
    with pytest.raises(NotFound):
        await keys.revoke(str(uuid.uuid4()))


@pytest.mark.parametrize("depth, ok", [(200, True), (300, False)])
async def test_deep_key_chains(client, platform, depth, ok):
    node = {"id": str(uuid.UUID(int=5)), "name": "link", "spent_microcredits": 0, "scopes": [],
            "created_at": 1}
    platform.control({"cmd": "script", "op": "billing.list_tokens", "attempt": None, "script": {"steps": [
        {"reply": {"tokens": [{"$chain": {"depth": depth, "field": "child_tokens", "node": node}}]}}]}})
    if ok:
        keys = await client.keys().list()
        assert len(keys) == depth and keys[-1].name == "link"
        assert (await client.keys().get(str(uuid.UUID(int=5)))).id == str(uuid.UUID(int=5))
    else:
        with pytest.raises(_ze_sdk.Unavailable):
            await client.keys().list()
