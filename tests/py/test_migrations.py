"""Migrations against the simulator: start, follow and cancel a machine's move."""

import uuid

import pytest
from conftest import calls_of

import _ze_sdk


async def machine_id(client, name):
    return next(m.id for m in await client.machines().list() if m.name == name)


async def test_start_get_cancel_get(client, platform):
    migrations = client.machines().migrations()
    web = await machine_id(client, "web")
    assert await migrations.get(web) is None  # not migrating is no error
    started = await migrations.start(web)
    assert isinstance(started, _ze_sdk.StartedMigration) and started.phase == "planning"
    current = await migrations.get(web)
    assert isinstance(current, _ze_sdk.Migration)
    assert (current.id, current.machine_id, current.phase) == (started.id, web, "planning")
    assert current.pause_us is None and "blackout_us" not in current
    with pytest.raises(_ze_sdk.Conflict):
        await migrations.start(web)
    assert await migrations.cancel(web, started.id) is None
    assert (await migrations.get(web)).phase == "cancelled"
    with pytest.raises(_ze_sdk.NotFound):
        await migrations.cancel(web, started.id)
    # The cancel names the migration alone.
    [cancel, _] = calls_of(platform, "vm.vcs.cancel_migration")
    assert cancel["request"] == {"migration_id": started.id} and cancel["slots"]["count"] == 1


async def test_target_node_layouts_and_admin_gate(client, platform):
    migrations = client.machines().migrations()
    web = await machine_id(client, "web")
    for target in ("node-7", ""):
        with pytest.raises(_ze_sdk.PermissionDenied):
            await migrations.start(web, target_node=target)
    await migrations.start(web)
    counts = [c["slots"]["count"] for c in calls_of(platform, "vm.vcs.migrate")]
    assert counts == [2, 2, 1]


async def test_a_finished_migration_and_edge_values(client, platform):
    migrations = client.machines().migrations()
    db = await machine_id(client, "db")
    done = await migrations.get(db)
    assert done.phase == "completed" and done.pause_us > 0 and done.failure_reason is None
    platform.script("vm.vcs.get_migration", [{"reply": {"migration": {
        "migration_id": str(uuid.uuid4()), "vm_id": db, "source_node_id": str(uuid.uuid4()),
        "target_node_id": str(uuid.uuid4()), "phase": "Cancelled", "actual_pause_us": 2**64 - 1,
        "bytes_transferred": 2**63, "created_at": 5, "blackout_us": 9}}}], attempt=2)
    odd = await migrations.get(db)
    assert (odd.phase, odd.pause_us, odd.bytes_transferred) == ("cancelled", 2**63 - 1, 2**63 - 1)
    platform.script("vm.vcs.migrate", [{"reply": {"migration_id": str(uuid.uuid4()), "phase": {"$unknown": 14}}}])
    with pytest.raises(_ze_sdk.Unavailable):
        await migrations.start(db)


async def test_ids_are_checked_in_order_before_anything_is_sent(client, platform):
    migrations = client.machines().migrations()
    web = await machine_id(client, "web")
    cases = [
        (migrations.get("web"), "machine id", "web"),
        (migrations.get("vm_01h455vb4pex5vsknk084sn02q"), "machine id", "vm_01h455vb4pex5vsknk084sn02q"),
        (migrations.cancel("bad", "worse"), "machine id", "bad"),
        (migrations.cancel(web, "worse"), "migration id", "worse"),
        (migrations.start("web"), "machine id", "web"),
    ]
    for awaitable, label, text in cases:
        with pytest.raises(_ze_sdk.InvalidArgument) as info:
            await awaitable
        assert str(info.value) == f'{label} must be an id as returned by the API, got "{text}"'
    for op in ("vm.vcs.get_migration", "vm.vcs.cancel_migration", "vm.vcs.migrate"):
        assert calls_of(platform, op) == []
