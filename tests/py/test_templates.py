"""The template cache namespace against the simulator: the region ladder, each request as it
goes on the wire, the rows as records, and the platform's refusals as ZeError kinds."""

import pytest
from conftest import calls_of

import _ze_sdk as z
from _ze_sdk import Conflict, InvalidArgument, NotFound

BAD_REGION = "is not a region slug; list the ones this account can reach with `regions`"


def slots(entry):
    return entry["slots"]["count"], entry["slots"]["present"]


def row(rows, source_ref):
    return next(r for r in rows if r.source_ref == source_ref)


async def test_list_turns_every_row_into_a_record(client, platform):
    rows = await client.templates().list()
    # Every row in the platform's order: the hidden one is listed too.
    assert [r.source_ref for r in rows] == [
        "github:ze-platform/base", "github:acme/web", "github:acme/api", "github:acme/broken",
        "github:acme/future", "github:acme/hidden", "ze/tagged", "github:acme/old", "github:acme/twins",
        "github:acme/twins"]
    base = rows[0]
    assert isinstance(base, z.TemplateImage) and len(base) == 11
    assert base.keys() == ["id", "source_ref", "pinned_ref", "attr", "state", "name", "shared", "warm",
                           "failure_reason", "created_at", "last_used_at"]
    assert (base.name, base.shared, base.warm, base.state, base.attr) == ("base", True, False, "ready", "default")
    assert len(base.id) == 36 and base.id == base.id.lower() and base.id.count("-") == 4
    assert base.pinned_ref.startswith("github:ze-platform/base/") and base.failure_reason is None
    assert base.created_at < base.last_used_at
    assert row(rows, "github:acme/web").warm is True
    assert row(rows, "github:acme/api").state == "building"
    broken = row(rows, "github:acme/broken")
    assert (broken.state, broken.failure_reason) == ("failed", "builder: attribute 'default' missing")
    # A state this client does not know, and a row sent without its warm slot.
    assert row(rows, "github:acme/future").state == "unknown"
    assert row(rows, "github:acme/old").warm is False
    assert await client.templates().list("ap-south-1") == []


@pytest.mark.parametrize("region, env, sent", [
    (None, None, "us-west-1"),
    (None, "  eu-central-1\t", "eu-central-1"),
    (None, "   ", "us-west-1"),
    (None, "", "us-west-1"),
    ("eu-central-1", "ap-south-1", "eu-central-1"),
])
async def test_region_ladder(client, platform, monkeypatch, region, env, sent):
    if env is not None:
        monkeypatch.setenv("ZE_REGION", env)
    await client.templates().list(region)
    (entry,) = calls_of(platform, "template.list")
    assert entry["request"] == {"region": sent, "flag": False} and slots(entry) == (2, [0, 1])


@pytest.mark.parametrize("region, env, shown", [
    ("", None, '""'),
    (" us-west-1", None, '" us-west-1"'),
    ("US-WEST-1", None, '"US-WEST-1"'),
    (None, " Nowhere ", '"Nowhere"'),
    # A given argument is used as it is, whatever the environment holds.
    ("", "eu-central-1", '""'),
])
async def test_a_bad_region_fails_before_the_network(client, platform, monkeypatch, region, env, shown):
    if env is not None:
        monkeypatch.setenv("ZE_REGION", env)
    namespace = client.templates()
    for call in (lambda: namespace.list(region), lambda: namespace.remove("t", region),
                 lambda: namespace.warm("t", region), lambda: namespace.unwarm("t", region)):
        with pytest.raises(InvalidArgument) as caught:
            await call()
        assert str(caught.value) == f"invalid request: {shown} {BAD_REGION} [InvalidRequest]"
    assert [e for e in platform.log() if e["op"].startswith("template.")] == []


async def test_region_is_read_at_the_call(client, platform, monkeypatch):
    namespace = client.templates()
    monkeypatch.setenv("ZE_REGION", "eu-central-1")
    pending = namespace.list()
    monkeypatch.setenv("ZE_REGION", "ap-south-1")
    await pending
    await namespace.list()
    assert [e["request"]["region"] for e in calls_of(platform, "template.list")] == ["eu-central-1", "ap-south-1"]


async def test_remove_sends_force_always_and_evicts(client, platform):
    templates = client.templates()
    rows = await templates.list()
    await templates.remove(row(rows, "github:acme/broken").id)
    with pytest.raises(Conflict, match=r"still building.*\[Conflict\]$"):
        await templates.remove("github:acme/api")
    await templates.remove("github:acme/api", force=True)
    sent = calls_of(platform, "template.remove")
    assert [e["request"]["force"] for e in sent] == [False, False, True]
    assert all(slots(e) == (3, [0, 1, 2]) for e in sent)
    assert sent[0]["request"] == {"target": row(rows, "github:acme/broken").id, "region": "us-west-1",
                                  "force": False}
    left = [r.source_ref for r in await templates.list()]
    assert "github:acme/broken" not in left and "github:acme/api" not in left
    # The target goes as it is: no trimming.
    with pytest.raises(NotFound):
        await templates.remove(" github:acme/web")
    assert calls_of(platform, "template.remove")[-1]["request"]["target"] == " github:acme/web"


async def test_warm_and_unwarm_differ_in_the_flag_only(client, platform):
    templates = client.templates()
    await templates.warm("base", "eu-central-1")
    assert row(await templates.list("eu-central-1"), "github:ze-platform/base").warm is True
    await templates.unwarm("base", region="eu-central-1")
    assert row(await templates.list("eu-central-1"), "github:ze-platform/base").warm is False
    # Releasing a pin not held is the requested end state.
    await templates.unwarm("base", "eu-central-1")
    pinned, released, again = calls_of(platform, "template.set_warm")
    assert pinned["request"] == {"target": "base", "region": "eu-central-1", "warm": True}
    assert released["request"] == again["request"] == {**pinned["request"], "warm": False}
    assert slots(pinned) == slots(released) == (3, [0, 1, 2])


@pytest.mark.parametrize("method, args, error, message", [
    ("remove", ("github:nobody/none",), NotFound, "github:nobody/none"),
    ("warm", ("github:nobody/none",), NotFound, "github:nobody/none"),
    ("remove", ("base",), NotFound, "base"),  # names are matched by pins only
    ("remove", ("github:ze-platform/base",), InvalidArgument, "shared and cannot be removed"),
    ("remove", ("ze/tagged",), InvalidArgument, "tagged v1"),
    ("warm", ("ze/tagged",), InvalidArgument, "tagged v1"),
    ("unwarm", ("ze/tagged",), InvalidArgument, "tagged v1"),
])
async def test_refusals(client, platform, method, args, error, message):
    with pytest.raises(error, match=message):
        await getattr(client.templates(), method)(*args)


async def test_ambiguous_reference_names_the_candidates(client, platform):
    templates = client.templates()
    ids = [r.id for r in await templates.list() if r.source_ref == "github:acme/twins"]
    assert len(ids) == 2
    for call in (templates.remove("github:acme/twins"), templates.warm("github:acme/twins")):
        with pytest.raises(InvalidArgument) as caught:
            await call
        assert all(i in str(caught.value) for i in ids)
    # Its id names one row.
    await templates.warm(ids[1].upper())
    assert [r.warm for r in await templates.list() if r.source_ref == "github:acme/twins"] == [False, True]


async def test_pins_are_capped_per_caller(client, platform):
    templates = client.templates()
    # The seeded account already holds one pin in each of two regions.
    await templates.warm("github:acme/hidden")
    with pytest.raises(InvalidArgument, match="at most 3 warm templates"):
        await templates.warm("base")
    await templates.unwarm("github:acme/web")
    await templates.warm("base")
    # Pinning a row already pinned takes no more room.
    await templates.warm("base")
    assert [r.source_ref for r in await templates.list() if r.warm] == ["github:ze-platform/base",
                                                                       "github:acme/hidden"]


def test_namespace_shape(shared_client):
    templates = shared_client.templates()
    assert type(templates).__name__ == "Templates"
    assert [m for m in ("list", "remove", "warm", "unwarm") if callable(getattr(templates, m))] == [
        "list", "remove", "warm", "unwarm"]
    with pytest.raises(TypeError, match="force"):
        templates.remove("t", force="yes")
    with pytest.raises(TypeError):
        templates.warm()
    assert not hasattr(templates, "close")
