"""Account secrets against the simulator: writes and rotations, listing, deletion, and the
value never coming back."""

import uuid

import pytest
from conftest import calls_of

import _ze_sdk
from _ze_sdk import NotFound


def only_call(sim, op):
    calls = calls_of(sim, op)
    assert len(calls) == 1, calls
    return calls[0]


async def test_first_write_then_rotation(client, platform):
    secrets = client.secrets()
    first = await secrets.set("API_TOKEN", "v1-value")
    entry = only_call(platform, "secret.set")
    assert entry["slots"] == {"count": 2, "present": [0, 1]}
    assert entry["request"] == {"name": "API_TOKEN", "value": "v1-value"}
    assert type(first) is _ze_sdk.SecretWrite and first.rotation is None
    assert first.secret.name == "API_TOKEN" and first.secret.created_at == first.secret.updated_at
    assert "v1-value" not in repr(first)

    again = await secrets.set("API_TOKEN", "v2-value")
    assert type(again.rotation) is _ze_sdk.SecretRotation
    assert again.rotation.failed_machines == [] and again.secret.updated_at > first.secret.updated_at
    assert again.secret.created_at == first.secret.created_at

    names = [s.name for s in await secrets.list()]
    assert "API_TOKEN" in names and "DATABASE_URL" in names
    assert only_call(platform, "secret.list")["slots"]["count"] == 0

    assert await secrets.delete("API_TOKEN") is None
    assert only_call(platform, "secret.delete")["slots"] == {"count": 1, "present": [0]}
    assert "API_TOKEN" not in [s.name for s in await secrets.list()]
    with pytest.raises(NotFound):
        await secrets.delete("API_TOKEN")


async def test_empty_texts_are_sent_and_bytes_are_refused(client, platform):
    write = await client.secrets().set("", "")
    assert only_call(platform, "secret.set")["request"] == {"name": "", "value": ""}
    assert write.secret.name == ""
    with pytest.raises(TypeError, match="^argument 'value': 'bytes' object is not an instance of 'str'"):
        client.secrets().set("n", b"v")
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'value'"):
        client.secrets().set("n")


async def test_rotation_counts_are_widened(client, platform):
    platform.control({"cmd": "script", "op": "secret.set", "attempt": None, "script": {"steps": [{"reply": {
        "secret": {"name": "n", "created_at": 1, "updated_at": 2},
        "rotation": {"vms_updated": 4294967295, "files_refreshed": 0, "pending_next_boot": 7,
                     "failed_vms": ["vm-a", "vm-b"], "failed_regions": ["eu-central-1"]}}}]}})
    write = await client.secrets().set("n", "v")
    assert write.rotation.to_dict() == {"machines_updated": 4294967295, "files_refreshed": 0,
                                        "pending_next_boot": 7, "failed_machines": ["vm-a", "vm-b"],
                                        "failed_regions": ["eu-central-1"]}
    platform.control({"cmd": "script", "op": "secret.set", "attempt": None, "script": {"steps": [{"reply": {
        "secret": {"name": "n", "created_at": 1, "updated_at": 2},
        "rotation": {"vms_updated": 0, "files_refreshed": 0, "pending_next_boot": 0,
                     "failed_vms": [], "failed_regions": []}}}]}})
    assert (await client.secrets().set("n", "v")).rotation is not None


async def test_a_machines_own_secrets(client, platform):
    machines = client.machines()
    web = next(m for m in await machines.list() if m.name == "web")
    handle = machines.connect(web.id)
    own = handle.secrets()
    assert type(own) is _ze_sdk.MachineSecrets
    listed = await own.list()
    assert [(s.name, s.inject_as) for s in listed] == [("DATABASE_URL", "env"), ("TLS_CERT", "file")]
    assert all(type(s) is _ze_sdk.MachineSecret for s in listed)
    assert only_call(platform, "vm.secrets.list")["request"] == {"vm_id": web.id}

    # A machine's value stays on that machine; the account store does not learn of it.
    assert await own.set("LOCAL_ONLY", "local-value") is None
    set_call = only_call(platform, "vm.secrets.set")
    assert set_call["slots"]["count"] == 3
    assert set_call["request"] == {"vm_id": web.id, "key": "LOCAL_ONLY", "value": "local-value"}
    assert "LOCAL_ONLY" in [s.name for s in await own.list()]
    assert "LOCAL_ONLY" not in [s.name for s in await client.secrets().list()]
    # Rotating an account secret reaches the one machine holding a copy.
    rotation = (await client.secrets().set("DATABASE_URL", "rotated")).rotation
    assert rotation.machines_updated == 1

    assert await own.delete("LOCAL_ONLY") is None
    assert only_call(platform, "vm.secrets.delete")["request"] == {"vm_id": web.id, "key": "LOCAL_ONLY"}
    with pytest.raises(NotFound):
        await own.delete("LOCAL_ONLY")
    # The object names the machine by id alone: closing the handle changes nothing.
    await handle.close()
    assert len(await own.list()) == 2
    with pytest.raises(NotFound):
        await machines.connect(str(uuid.uuid4())).secrets().list()
