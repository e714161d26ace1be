"""Volumes against the simulator: read only."""

import pytest
from conftest import calls_of

import _ze_sdk


async def test_list_get_and_snapshots(client, platform):
    volumes = client.volumes()
    listed = await volumes.list()
    by_name = {v.name: v for v in listed}
    assert set(by_name) == {"data", "scratch"}
    data, scratch = by_name["data"], by_name["scratch"]
    assert data.machine_id is not None and scratch.machine_id is None
    assert scratch.size_bytes == 1073741824
    assert "current_manifest_timestamp" not in data.keys()
    again = await volumes.get(data.id.upper())  # any form of the id will do
    assert again.to_dict() == data.to_dict()
    snapshots = await volumes.list_snapshots(data.id)
    assert [s.volume_id for s in snapshots] == [data.id] * len(snapshots) and snapshots
    assert all(isinstance(s, _ze_sdk.VolumeSnapshot) and "manifest_timestamp" not in s for s in snapshots)
    assert await volumes.list_snapshots(scratch.id) == []
    assert calls_of(platform, "volume.list")[0]["slots"] == {"count": 0, "present": []}
    assert calls_of(platform, "volume.get")[0]["slots"]["count"] == 1


async def test_refusals_and_edge_values(client, platform):
    volumes = client.volumes()
    with pytest.raises(_ze_sdk.InvalidArgument) as info:
        await volumes.get("vol-1")
    assert str(info.value) == 'volume id must be an id as returned by the API, got "vol-1"'
    with pytest.raises(_ze_sdk.NotFound):
        await volumes.list_snapshots("00000000-0000-4000-8000-000000000000")
    assert calls_of(platform, "volume.get") == []
    platform.script("volume.list", [{"reply": {"volumes": [{
        "id": "00000000-0000-4000-8000-000000000001", "name": "huge", "size_bytes": 2**64 - 1,
        "created_at": 1, "updated_at": 2}]}}])
    [huge] = await volumes.list()
    assert huge.size_bytes == 2**63 - 1 and huge.machine_id is None
