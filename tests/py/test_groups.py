"""Groups against the simulator: request layouts, records, the platform's refusals, and a
group's life from create to delete."""

import re

import pytest
from conftest import calls_of

import _ze_sdk

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")


async def test_a_group_from_create_to_delete(client, platform):
    groups = client.groups()
    group = await groups.create("team-a")
    assert isinstance(group, _ze_sdk.Group) and group.slug == "team-a"
    assert UUID.match(group.id) and group.ula_prefix.endswith("/64")
    assert group.keys() == ["id", "slug", "ula_prefix"]  # no owner, no network number
    assert "team-a" in [g.slug for g in await groups.list()]

    added = await groups.add_member("team-a", "web")
    assert isinstance(added, _ze_sdk.AddedMember)
    member = added.member
    assert (member.group_id, member.dns_name) == (group.id, "web") and UUID.match(member.machine_id)
    assert member.address.startswith(group.ula_prefix.removesuffix("/64"))
    assert added.attaches_on_next_start is True  # "web" runs without this group's interface
    stopped = await groups.add_member("team-a", "db", dns_name="database")
    assert stopped.attaches_on_next_start is False  # the flag is left out of the reply
    assert stopped.member.dns_name == "database"

    assert [m.dns_name for m in await groups.list_members("team-a")] == ["web", "database"]
    assert await groups.remove_member("team-a", "web") is None
    assert [m.dns_name for m in await groups.list_members("team-a")] == ["database"]
    assert await groups.delete("team-a") is None
    assert "team-a" not in [g.slug for g in await groups.list()]


async def test_request_layouts(client, platform):
    groups = client.groups()
    await groups.create("layout")
    long_label = "x" * 64
    # The platform refuses an unknown machine; what matters here is what was sent.
    for kwargs in ({}, {"dns_name": None}, {"dns_name": ""}, {"dns_name": long_label}):
        with pytest.raises(_ze_sdk.NotFound):
            await groups.add_member("layout", "no-such-machine", **kwargs)
    sent = [(e["request"]["dns_name"], e["slots"]["count"]) for e in calls_of(platform, "group.add_member")]
    # No label is the empty text, always written; a 64-character one goes as given.
    assert sent == [("", 3), ("", 3), ("", 3), (long_label, 3)]
    assert calls_of(platform, "group.create")[0]["slots"]["count"] == 1
    await groups.list()
    assert calls_of(platform, "group.list")[0]["slots"]["count"] == 0


@pytest.mark.parametrize("call, cls", [
    (lambda g: g.create("backend"), _ze_sdk.Conflict),  # the seeded group's slug
    (lambda g: g.delete("no-such-group"), _ze_sdk.NotFound),
    (lambda g: g.list_members("no-such-group"), _ze_sdk.NotFound),
    (lambda g: g.add_member("backend", "no-such-machine"), _ze_sdk.NotFound),
    (lambda g: g.remove_member("backend", "db"), _ze_sdk.NotFound),  # not a member
])
async def test_platform_refusals(client, platform, call, cls):
    with pytest.raises(cls) as info:
        await call(client.groups())
    assert info.value.args[0].endswith(f"[{'NotFound' if cls is _ze_sdk.NotFound else 'Conflict'}]")


async def test_empty_lists_and_the_permission_answer(client, platform):
    groups = client.groups()
    await groups.create("empty")
    assert await groups.list_members("empty") == []
    platform.script("group.list", [{"reply": {"groups": []}}])
    assert await groups.list() == []
    platform.script("group.list", [{"error": {"Forbidden": {"message": "groups are not readable"}}}])
    with pytest.raises(_ze_sdk.PermissionDenied):
        await groups.list()


async def test_arguments_are_checked_at_the_call(client, platform):
    groups = client.groups()
    with pytest.raises(TypeError, match="^argument 'slug': "):
        groups.create(5)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'machine_name'"):
        groups.add_member("backend")
    with pytest.raises(TypeError, match="^argument 'dns_name': "):
        groups.add_member("backend", "web", 3)
    assert calls_of(platform, "group.create") == [] and calls_of(platform, "group.add_member") == []


def test_namespace_getters(client):
    order = [name for name in vars(_ze_sdk.Client)
             if name in ("me", "ci", "groups", "previews", "volumes", "observability", "regions")]
    assert order == ["me", "ci", "groups", "previews", "volumes", "observability", "regions"]
    for getter, cls in ((client.ci, _ze_sdk.Ci), (client.groups, _ze_sdk.Groups),
                        (client.previews, _ze_sdk.Previews), (client.volumes, _ze_sdk.Volumes),
                        (client.observability, _ze_sdk.Observability)):
        first, second = getter(), getter()
        assert type(first) is cls and first is not second
    assert [n for n in vars(_ze_sdk.Groups) if not n.startswith("_")] == [
        "create", "delete", "list", "add_member", "remove_member", "list_members"]
    assert [n for n in vars(_ze_sdk.Observability) if not n.startswith("_")] == ["traces", "trace", "logs"]
    assert [n for n in vars(_ze_sdk.Previews) if not n.startswith("_")] == ["create", "list", "get", "stop",
                                                                            "promote"]
    assert [n for n in vars(_ze_sdk.Volumes) if not n.startswith("_")] == ["get", "list", "list_snapshots"]
    assert _ze_sdk.Groups.add_member.__text_signature__ == "($self, group, machine_name, dns_name=None)"
    assert _ze_sdk.Observability.logs.__text_signature__ == (
        "($self, trace_id=None, request_id=None, operation_id=None, since=None, until=None, limit=100)")
    assert _ze_sdk.Previews.create.__text_signature__ == "($self, image_tag=None, fork_volumes=False)"
    with pytest.raises(TypeError):
        _ze_sdk.Groups()
