"""Previews against the simulator."""

import pytest
from conftest import calls_of

import _ze_sdk


async def test_create_get_stop_and_stop_again(client, platform):
    previews = client.previews()
    detail = await previews.create("v1")
    assert isinstance(detail, _ze_sdk.PreviewDetail) and detail.image_tag == "v1"
    assert [s.name for s in detail.services] == ["api", "worker"]
    got = await previews.get(detail.id)
    assert got.id == detail.id and all(isinstance(s, _ze_sdk.PreviewService) for s in got.services)
    listed = {p.id: p for p in await previews.list()}
    row = listed[detail.id]
    assert isinstance(row, _ze_sdk.Preview) and (row.service_count, row.healthy_count) == (2, 0)
    assert await previews.stop(detail.id) is None
    with pytest.raises(_ze_sdk.NotFound):
        await previews.stop(detail.id)
    with pytest.raises(_ze_sdk.NotFound):
        await previews.get(detail.id)


async def test_create_always_sends_the_fork_flag(client, platform):
    previews = client.previews()
    await previews.create()
    await previews.create("v2", fork_volumes=True)
    sent = [(c["request"], c["slots"]) for c in calls_of(platform, "preview.create")]
    assert sent[0] == ({"fork_volumes": False}, {"count": 2, "present": [1]})
    assert sent[1] == ({"image_tag": "v2", "fork_volumes": True}, {"count": 2, "present": [0, 1]})
    with pytest.raises(TypeError, match="^argument 'fork_volumes': "):
        previews.create(fork_volumes=1)


async def test_promote_and_the_platform_refusals(client, platform):
    previews = client.previews()
    running = next(p for p in await previews.list() if p.status == "running")
    assert running.service_count == running.healthy_count == 2
    promoted = await previews.promote(running.id)
    assert promoted.status == "promoted"
    with pytest.raises(_ze_sdk.Conflict):
        await previews.promote(running.id)
    with pytest.raises(_ze_sdk.NotFound):
        await previews.create("no-such-tag")
    for method in (previews.get, previews.stop, previews.promote):
        with pytest.raises(_ze_sdk.InvalidArgument) as info:
            await method("p-1")
        assert str(info.value) == 'preview id must be an id as returned by the API, got "p-1"'
    assert calls_of(platform, "preview.get") == [] and calls_of(platform, "preview.stop") == []


async def test_counts_and_empty_lists(client, platform):
    previews = client.previews()
    platform.script("preview.list", [{"reply": {"previews": [{
        "id": "00000000-0000-4000-8000-000000000002", "image_tag": "v1", "status": "up", "created_at": 1,
        "service_count": 4294967295, "healthy_count": 4294967295}]}}], attempt=1)
    [row] = await previews.list()
    assert row.service_count == row.healthy_count == 4294967295
    platform.script("preview.list", [{"reply": {"previews": []}}])
    assert await previews.list() == []
    platform.script("preview.get", [{"reply": {"id": "00000000-0000-4000-8000-000000000002", "image_tag": "v1",
                                               "status": "up", "created_at": 1, "services": []}}])
    assert (await previews.get("00000000-0000-4000-8000-000000000002")).services == []
