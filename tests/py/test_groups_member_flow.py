async def test_a_group_from_create_to_delete(client, road):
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


