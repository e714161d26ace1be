"""Machines against the simulator: lookup and references, control, telemetry, readiness,
creation in its four ways, the progress streams, snapshots, the status watch, and the
handle's close protocol."""

import asyncio
import concurrent.futures
import gc
import os
import threading
import uuid
import warnings

import pytest
from conftest import calls_of, noted, quiesce, unclosed_warnings, wire_vm

import _ze_sdk
from _ze_sdk import (CreateMachineOptions, InvalidArgument, LogStream, MachineStatus,
                     NotFound, ReadinessState, SnapshotStatus, SnapshotWait, Unavailable)

CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
PINNED = "github:owner/repo/" + "a" * 40


def typed_id(text):
    """The machine's typed id: "vm_" and its UUID in 26 Crockford digits."""
    value = uuid.UUID(text).int << 2
    digits = "".join(CROCKFORD[(value >> (5 * i)) & 31] for i in reversed(range(26)))
    return "vm_" + digits


def model(sim):
    return {m["name"]: m for m in sim.model()["machines"]}


def slots(entry):
    return entry["slots"]["count"], entry["slots"]["present"]


@pytest.fixture
def fresh(platform):
    """A client of its own: an empty name cache, a transport of its own."""
    return _ze_sdk.Client(token="sim-token", base_url=platform.base_url)


async def web(client, sim):
    return client.machines().connect(model(sim)["web"]["id"])


# ---- lookup ----

async def test_list_and_get_by_every_reference_form(client, platform):
    infos = await client.machines().list()
    assert [(i.name, i.status) for i in infos] == [("web", MachineStatus.RUNNING),
                                                   ("db", MachineStatus.STOPPED)]
    web_info = infos[0]
    assert web_info.region == "us-west-1" and web_info.ipv4 is not None
    assert len(web_info) == 15 and web_info.keys()[:4] == ["id", "name", "image", "status"]
    (listed,) = calls_of(platform, "vm.list")
    assert listed["request"] == {"flag": False} and slots(listed) == (2, [1])

    u = uuid.UUID(web_info.id)
    forms = [web_info.id, u.hex, "{" + web_info.id + "}", u.urn, web_info.id.upper(),
             typed_id(web_info.id), "vm_" + typed_id(web_info.id)[3:].lower()]
    for form in forms:
        got = await client.machines().get(form)
        assert got.id == web_info.id, form
    # No lookup by name was needed for any of them.
    assert calls_of(platform, "vm.get_by_name") == []
    assert (await client.machines().get("web")).id == web_info.id


def altered(text, version=7, variant=0b10):
    """The UUID `text` with its version nibble and variant bits replaced."""
    value = uuid.UUID(text).int & ~(0xF << 76) & ~(0b11 << 62)
    return str(uuid.UUID(int=value | version << 76 | variant << 62))


async def test_names_that_look_like_ids_are_names(client, platform):
    # Near misses of web's own typed id: read as an id, each would find web or ask "vm.get".
    web_id = model(platform)["web"]["id"]
    texts = [
        "VM_" + typed_id(web_id)[3:],  # the prefix is lower case
        typed_id(altered(web_id, version=4)),  # not version 7
        typed_id(altered(web_id, variant=0b11)),  # variant bits not 10
        typed_id(altered(web_id, variant=0b01)),
        typed_id(web_id)[:-1],  # 25 digits
        typed_id(web_id)[:-1] + "U",  # U is no digit
        "", " web",
    ]
    for text in texts:
        with pytest.raises(NotFound):
            await client.machines().get(text)
    assert [e["request"]["name"] for e in calls_of(platform, "vm.get_by_name")] == texts
    assert calls_of(platform, "vm.get") == []


async def test_an_account_without_machines_lists_none(client, platform):
    for info in await client.machines().list():
        async with client.machines().connect(info.id) as m:
            await m.delete()
    assert await client.machines().list() == []
    assert await client.machines().metrics() == []


async def test_the_name_cache_saves_a_lookup_and_follows_renames(fresh, platform):
    machines = fresh.machines()
    first = await machines.get("web")
    assert len(calls_of(platform, "vm.get_by_name")) == 1
    again = await machines.get("web")
    assert again.id == first.id and len(calls_of(platform, "vm.get_by_name")) == 1
    # Renamed behind the client's back: the cached name no longer fits and is asked again.
    platform.model(machine="web", set={"name": "web-old"})
    platform.model(machine="db", set={"name": "web"})
    moved = await machines.get("web")
    assert moved.id != first.id and moved.name == "web"
    assert len(calls_of(platform, "vm.get_by_name")) == 2
    # A rename through the client drops the names of that machine.
    handle = machines.connect(moved.id)
    await handle.rename("data")
    with pytest.raises(NotFound):
        await machines.get("web")


async def test_concurrent_misses_each_ask_and_a_failed_lookup_caches_nothing(fresh, platform):
    machines = fresh.machines()
    a, b = await asyncio.gather(machines.get("db"), machines.get("db"))
    assert a.id == b.id and len(calls_of(platform, "vm.get_by_name")) == 2
    for _ in range(2):
        with pytest.raises(NotFound):
            await machines.get("nobody")
    assert len(calls_of(platform, "vm.get_by_name")) == 4


async def test_connect_takes_ids_only_and_sends_nothing(client, platform):
    info = (await client.machines().list())[0]
    platform.reset()
    a = client.machines().connect(info.id)
    b = client.machines().connect(uuid.UUID(info.id).hex.upper())
    assert a is not b and a.id() == b.id() == info.id
    assert a.deduplicated() is False
    assert a.readiness().state == ReadinessState.NOT_REQUESTED
    for bad in ["web", typed_id(info.id)]:
        with pytest.raises(InvalidArgument) as caught:
            client.machines().connect(bad)
        assert str(caught.value) == f'machine id must be an id as returned by the API, got "{bad}"'
    await a.close()
    await b.close()
    assert platform.log() == []  # closing handles that own nothing sends nothing either


# ---- control ----

async def test_control_request_shapes(client, platform):
    m = await web(client, platform)
    stopped = await m.stop()
    assert stopped.status == MachineStatus.STOPPED
    started = await m.start()
    assert started.status == MachineStatus.RUNNING
    await m.restart()
    for op in ("vm.stop", "vm.restart"):
        assert slots(calls_of(platform, op)[0]) == (1, [0])
    assert slots(calls_of(platform, "vm.start")[0]) == (1, [0])

    assert (await m.reload()).to_dict() == {"ze_vm_guest_pid": None, "ze_console_pid": None,
                                            "ze_agent_pid": None}
    daemons = await m.reload(agent=True)
    assert daemons.ze_agent_pid is not None and daemons.ze_console_pid is None
    assert [slots(e) for e in calls_of(platform, "vm.reload")] == [(1, [0]), (4, [0, 3])]


async def test_rename_conflict_and_delete_twice(client, platform):
    m = await web(client, platform)
    with pytest.raises(_ze_sdk.Conflict):
        await m.rename("db")
    await m.delete()
    with pytest.raises(NotFound):
        await m.delete()


async def test_sysrq_checks_before_any_call(client, platform):
    m = await web(client, platform)
    for bad in ["", "ss"]:
        with pytest.raises(InvalidArgument) as caught:
            await m.sysrq(bad)
        assert str(caught.value) == ('a SysRq command is one letter, e.g. "s" to sync or "b" to '
                                     f'reboot; got "{bad}"')
    with pytest.raises(InvalidArgument) as caught:
        await m.sysrq("é")
    assert str(caught.value) == ("invalid request: a SysRq command is one ASCII letter, e.g. 's' to "
                                 "sync or 'b' to reboot; got 'é' [InvalidRequest]")
    assert calls_of(platform, "vm.sysrq") == []
    await m.sysrq("B")
    await m.sysrq("1")
    assert [e["request"]["letter"] for e in calls_of(platform, "vm.sysrq")] == [66, 49]


async def test_logs(client, platform):
    m = await web(client, platform)
    entries = await m.logs()
    assert [e.message for e in entries] == ["listening on :8080", "ready"]
    assert all(e.stream == LogStream.WORKLOAD for e in entries)  # wire 1 reads as workload
    (call,) = calls_of(platform, "vm.logs")
    assert call["request"]["limit"] == 200 and slots(call) == (4, [0, 1, 3])
    kernel = await m.logs(stream="kernel", limit=0)
    assert kernel == []
    assert calls_of(platform, "vm.logs")[1]["request"]["stream"] == "Kernel"
    with pytest.raises(ValueError):
        await m.logs(stream="journal")
    with pytest.raises(TypeError):
        await m.logs(limit=None)
    # A stream index this client does not know fails the whole reply, without a retry.
    platform.model(machine="web", set={"logs": [{"timestamp": 1, "vm_id": m.id(),
                                                 "stream": {"$unknown": 5}, "message": "x"}]})
    with pytest.raises(_ze_sdk.ZeError):
        await m.logs()
    assert len(calls_of(platform, "vm.logs")) == 3


# ---- network and telemetry ----

async def test_network_and_telemetry(client, platform):
    m = await web(client, platform)
    await m.set_internet()
    await m.set_internet(ingress=True)
    info = await m.set_internet(egress=False)
    assert info.internet_egress is False
    assert [slots(e) for e in calls_of(platform, "vm.set_internet")] == [(1, [0]), (2, [0, 1]), (3, [0, 2])]

    changes = await m.apply_groups(["b", "a", "b"])
    assert (changes.added, changes.removed) == (["a", "b"], ["frontend"])
    await m.apply_groups([])
    requests = [e["request"]["groups"] for e in calls_of(platform, "vm.apply_groups")]
    assert requests == [["b", "a", "b"], []]
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        await m.apply_groups("a")

    platform.model(machine="web", set={"metrics": {
        "vm_id": m.id(), "cpu_percent": 1.5, "memory_percent": 2.0,
        "network_rx_bytes": 2**64 - 1, "network_tx_bytes": 5, "uptime_secs": 2**64 - 1,
        "collected_at": 7, "memory_bytes": 8, "memory_limit_bytes": 9,
        "io_read_bytes": 10, "io_write_bytes": 11}})
    metrics = await m.metrics()
    assert (metrics.uptime_secs, metrics.network_rx_bytes) == (2**63 - 1, 2**63 - 1)
    platform.model(machine="web", set={"metrics": None, "startup": {
        "mode": "GoldenRestore", "total_ms": 2**64 - 1, "stages": {"guest_ready_ms": 2**64 - 1}}})
    assert await m.metrics() is None
    startup = await m.startup_info()
    assert startup.mode == "golden_restore" and startup.boot_ms is None
    assert (startup.total_ms, startup.guest_ready_ms) == (2**63 - 1, 2**63 - 1)
    platform.model(machine="web", set={"runtime": {"Present": {"runtime": {
        "state": "Running", "health": {"overall": "Degraded", "control": {}, "network": {},
                                       "virtio_mem": {}, "capture": {}, "storage": {},
                                       "vcpus": [{"vcpu_id": 0, "issue": {"VcpuRun": {"errno": -4}}}]}}}}})
    status = await m.runtime_status()
    assert (status.present, status.health, status.issues) == (True, "DEGRADED", ["vcpu.0: vcpu_run(errno=-4)"])
    platform.model(machine="web",
                   set={"runtime": {"Present": {"runtime": {"state": "Running", "memory_mib": 2**64 - 1}}}})
    assert (await m.runtime_status()).memory_mib == 2**63 - 1

    # A stopped machine has no runtime: only why not.
    db = client.machines().connect(model(platform)["db"]["id"])
    stopped = await db.runtime_status()
    assert stopped.to_dict() == {"present": False, "absence_reason": "not_tracked_by_vmm", "state": None,
                                 "memory_mib": None, "guest_rpc_transport_ready": None,
                                 "virtio_mem_transport_ready": None, "health": None, "issues": []}

    assert await client.machines().local_endpoints() == []
    usage = await client.machines().metrics()
    assert [u.machine_id for u in usage] == []  # web's sample was removed, db is stopped
    assert slots(calls_of(platform, "vm.list_metrics")[0]) == (0, [])


async def test_info_network_reconfiguration_and_startup_records(client, platform):
    m = await web(client, platform)
    info = await m.info()
    assert info.id == m.id() and info.name == "web" and info.status == MachineStatus.RUNNING
    assert info.to_dict() == (await client.machines().get(m.id())).to_dict()
    assert [(e["request"], slots(e)) for e in calls_of(platform, "vm.get")] == [({"vm_id": m.id()}, (1, [0]))] * 2

    assert await m.reconfigure_network() is None
    (reconfigured,) = calls_of(platform, "vm.reconfigure_network")
    assert reconfigured["request"] == {"vm_id": m.id()} and slots(reconfigured) == (1, [0])

    # The seeded start ran three of the seven stages; the others read None, never 0.
    startup = await m.startup_info()
    assert startup.to_dict() == {"mode": "full_boot", "total_ms": 850, "rootfs_prepare_ms": None,
                                 "boot_ms": 400, "golden_template_ms": None, "create_tap_ms": None,
                                 "spawn_vmm_ms": 50, "vsock_wait_ms": None, "guest_ready_ms": 400}
    platform.model(machine="web", set={"startup": None})
    assert await m.startup_info() is None  # no record is an answer, not an error

    platform.model(machine="web", set={"status": "failed", "failure_reason": "guest kernel panicked"})
    failed = await m.info()
    assert (failed.status, failed.failure_reason) == (MachineStatus.FAILED, "guest kernel panicked")

    gone = client.machines().connect(str(uuid.uuid4()))
    for call in (gone.info, gone.reconfigure_network, gone.startup_info):
        with pytest.raises(NotFound):
            await call()


async def test_account_wide_usage_and_local_endpoints(client, platform):
    machines = model(platform)
    web_id, db_id = machines["web"]["id"], machines["db"]["id"]
    await client.machines().connect(db_id).start()
    samples = {i: await client.machines().connect(i).metrics() for i in (web_id, db_id)}
    usage = await client.machines().metrics()
    # One row per running machine with a sample, in the platform's order, rates as it sent them.
    assert [u.to_dict() for u in usage] == [
        {"machine_id": i, "cpu_percent": 12.5, "memory_bytes": 429_496_729, "memory_limit_bytes": 1_073_741_824,
         "io_read_bytes_per_sec": 10.0, "io_write_bytes_per_sec": 20.0, "net_rx_bytes_per_sec": 30.0,
         "net_tx_bytes_per_sec": 40.0, "collected_at": samples[i].collected_at}
        for i in (web_id, db_id)]
    (listed,) = calls_of(platform, "vm.list_metrics")
    assert listed["request"] == {} and slots(listed) == (0, [])

    platform.model(set={"local_endpoints": [
        {"vm_uid": db_id, "ipv6_addr": "fd00:5a::2"},
        {"vm_uid": web_id, "ipv6_addr": "fd00:5a::1", "ipv4_vip": "10.1.2.3"}]})
    endpoints = await client.machines().local_endpoints()
    assert [e.to_dict() for e in endpoints] == [
        {"machine_id": db_id, "ipv6": "fd00:5a::2", "ipv4": None},
        {"machine_id": web_id, "ipv6": "fd00:5a::1", "ipv4": "10.1.2.3"}]
    (asked,) = calls_of(platform, "vm.list_local_endpoints")
    assert asked["request"] == {} and slots(asked) == (0, [])


# ---- readiness ----

async def test_readiness(client, platform):
    m = await web(client, platform)
    assert await m.is_ready() is True
    (asked,) = calls_of(platform, "vm.system_ready")
    assert asked["request"]["wait_ms"] == 0 and asked["request"]["tier"] == "Booted"
    platform.model(machine="web", set={"boot": {"never": True}})
    assert await m.is_ready() is False
    assert await m.wait_ready(0) is False
    assert await m.wait_ready(-5) is False
    waits = [e["request"]["wait_ms"] for e in calls_of(platform, "vm.system_ready")]
    assert waits[-2:] == [0, 0]

    # A guest that answers 0.3 s after a restart: the platform holds one call until it does,
    # the client does not poll. The budget is capped at the longest a single call may hold.
    platform.model(machine="web", set={"boot": {"ready_after_s": 0.3}})
    await m.restart()
    assert await m.is_ready() is False
    before = len(calls_of(platform, "vm.system_ready"))
    assert await m.wait_ready(600_000) is True
    held = calls_of(platform, "vm.system_ready")[before:]
    assert [(e["request"]["wait_ms"], e["request"]["tier"]) for e in held] == [(540_000, "Booted")]
    assert await m.wait_ready(0) is True
    with pytest.raises(TypeError):
        await m.wait_ready(None)
    gone = client.machines().connect(str(uuid.uuid4()))
    with pytest.raises(NotFound):
        await gone.wait_ready(1000)


# ---- creation ----

async def test_create_from_the_base_image_and_a_template(client, platform):
    options = CreateMachineOptions(name="api", ready_wait_ms=0, groups=["g"], env={"A": "1"})
    async with await client.machines().create(options) as m:
        assert m.readiness().state == ReadinessState.NOT_READY and m.readiness().waited_ms == 0
        assert m.deduplicated() is False
        (call,) = calls_of(platform, "vm.build_commit")
        request = call["request"]
        assert (request["image"], request["region"], request["ready_wait_ms"]) == ("ze/base:latest", "us-west-1", 0)
        count, present = slots(call)
        assert count == 18 and 8 not in present and 9 not in present and 17 in present
        assert request["aux_flag"] is False and request["aux_choice"] == "First"
    # Leaving `async with` deleted the owned machine.
    assert "api" not in model(platform)
    created = await client.machines().create(CreateMachineOptions(template="base:v2"))
    assert created.readiness().state == ReadinessState.READY
    await created.close()
    with pytest.raises(NotFound):
        await client.machines().create(CreateMachineOptions(template="nope:v1"))
    with pytest.raises(InvalidArgument, match="image reference"):
        await client.machines().create(CreateMachineOptions(template="bad name"))


async def test_create_checks_options_before_sending(client, platform, monkeypatch):
    cases = [
        (CreateMachineOptions(template="base:v2", snapshot=str(uuid.uuid4())),
         "pass template to boot a template or snapshot to restore one, not both"),
        (CreateMachineOptions(ready_wait_ms=-1),
         "readyWaitMs -1 is negative; pass 0 to skip the wait, or omit it for the five-minute default"),
        (CreateMachineOptions(snapshot="nope"), 'snapshot id must be an id as returned by the API, got "nope"'),
        (CreateMachineOptions(region=""), 'invalid request: "" is not a region slug'),
        (CreateMachineOptions(ready_wait_ms=540001),
         "invalid request: ready_wait_ms 540001 exceeds the 540000ms ceiling"),
        (CreateMachineOptions(idempotency_key="é" * 128), "invalid request: idempotency_key is 256 bytes"),
        (CreateMachineOptions(template="./local"), "invalid request: ./local is a local flake tree"),
    ]
    for options, text in cases:
        with pytest.raises(InvalidArgument) as caught:
            await client.machines().create(options)
        assert str(caught.value).startswith(text), str(caught.value)
    with pytest.raises(TypeError, match="argument 'options'"):
        client.machines().create({"template": "base:v2"})
    monkeypatch.setenv("ZE_REGION", "  eu-central-1 \n")
    m = await client.machines().create(CreateMachineOptions(ready_wait_ms=0))
    await m.close()
    assert calls_of(platform, "vm.build_commit")[0]["request"]["region"] == "eu-central-1"
    assert [e["op"] for e in platform.log() if e["op"] != "vm.delete"] == ["vm.build_commit"]


async def test_options_are_taken_only_as_the_record(client, platform, monkeypatch):
    # Refused at the call, before any awaitable exists.
    for method in (client.machines().create, client.machines().create_stream):
        for value, text in [({"template": "base:v2"}, "'dict' object is not an instance of 'CreateMachineOptions'"),
                            (None, "'None' is not an instance of 'CreateMachineOptions'")]:
            with pytest.raises(TypeError) as caught:
                method(value)
            assert str(caught.value) == f"argument 'options': {text}"
    with pytest.raises(TypeError, match="^argument 'options': 'dict' object"):
        _ze_sdk.Machine.nixos({})
    assert platform.log() == []
    # Where the options are optional, None is every option absent.
    monkeypatch.setenv("ZE_TOKEN", "sim-token")
    monkeypatch.setenv("ZE_SERVER", platform.base_url)
    async with await _ze_sdk.Machine.nixos(None) as m:
        assert m.readiness().state == ReadinessState.READY
    (call,) = calls_of(platform, "vm.build_commit")
    assert (call["request"]["image"], call["request"]["ready_wait_ms"]) == ("ze/base:latest", 300000)


async def test_create_options_at_their_limits(client, platform, monkeypatch):
    key_255, key_256 = "k" * 255, "k" * 256
    accepted = [
        (CreateMachineOptions(ready_wait_ms=540000), {"ready_wait_ms": 540000}),
        (CreateMachineOptions(ready_wait_ms=0, idempotency_key=key_255), {"idempotency_key": key_255}),
        (CreateMachineOptions(ready_wait_ms=0), {"ready_wait_ms": 0}),
        (CreateMachineOptions(name="", ready_wait_ms=0), {"name": None}),  # the platform names it
    ]
    for options, sent in accepted:
        async with await client.machines().create(options):
            request = calls_of(platform, "vm.build_commit")[-1]["request"]
            assert {k: request.get(k) for k in sent} == sent
    assert len(calls_of(platform, "vm.build_commit")) == len(accepted)
    with pytest.raises(InvalidArgument, match="idempotency_key is 256 bytes"):
        await client.machines().create(CreateMachineOptions(idempotency_key=key_256))
    # Without a region, a blank or empty ZE_REGION counts as unset.
    for value in ("", " \t\n"):
        monkeypatch.setenv("ZE_REGION", value)
        await (await client.machines().create(CreateMachineOptions(ready_wait_ms=0))).close()
        assert calls_of(platform, "vm.build_commit")[-1]["request"]["region"] == "us-west-1"


async def test_create_from_a_snapshot_restores_then_asks_for_readiness(client, platform):
    m = await web(client, platform)
    ref = await m.snapshot()
    assert await m.wait_snapshot_ready(ref.snapshot_id, 10000) == SnapshotWait.READY
    platform.model(set={"boot": {"ready_after_s": 0.3}})  # machines made from now on

    # No wait: the readiness call is still made, with a budget of 0, and its answer is
    # reported on the handle rather than raised. Options a restore cannot honour may be
    # given when they ask for nothing.
    quick = await client.machines().create(
        CreateMachineOptions(snapshot=ref.snapshot_id, name="quick", ready_wait_ms=0, env={}, ipv4=False))
    assert quick.readiness().state == ReadinessState.NOT_READY and quick.readiness().waited_ms == 0
    assert quick.deduplicated() is False and "quick" in model(platform)
    (restore,) = calls_of(platform, "vm.vcs.restore")
    assert restore["request"] == {"snapshot_id": ref.snapshot_id, "name": "quick", "aux_text2": "us-west-1"}
    assert slots(restore) == (4, [0, 1, 3])
    (ready,) = calls_of(platform, "vm.system_ready")
    assert ready["request"] == {"vm_id": quick.id(), "tier": "Booted", "wait_ms": 0}
    assert ready["seq"] > restore["seq"]
    assert calls_of(platform, "vm.build_commit") == []

    # With a wait, the second call holds until the guest is up.
    async with await client.machines().create(
            CreateMachineOptions(snapshot=ref.snapshot_id, ready_wait_ms=5000)) as waited:
        assert waited.readiness().state == ReadinessState.READY and waited.readiness().ready_at
        restore, ready = calls_of(platform, "vm.vcs.restore")[1], calls_of(platform, "vm.system_ready")[1]
        assert slots(restore) == (4, [0, 3])  # no name: the platform picks one
        assert ready["request"] == {"vm_id": waited.id(), "tier": "Booted", "wait_ms": 5000}
    await quick.close()
    assert set(model(platform)) == {"web", "db"}  # both were the handles' own

    refused = [
        (CreateMachineOptions(snapshot=ref.snapshot_id, ipv4=True), "cannot honor ipv4;"),
        (CreateMachineOptions(snapshot=ref.snapshot_id, env={"A": "1"}, groups=["g"]),
         "cannot honor env, groups;"),
        (CreateMachineOptions(snapshot=ref.snapshot_id, idempotency_key="k"), "cannot honor idempotency_key"),
    ]
    for options, text in refused:
        with pytest.raises(InvalidArgument, match=text):
            await client.machines().create(options)
    assert len(calls_of(platform, "vm.vcs.restore")) == 2


async def test_a_waited_time_past_the_signed_range_reads_clamped(client, platform):
    # The platform's count is unsigned; the record holds the largest signed value.
    top = 2**64 - 1
    platform.script("vm.system_ready", [{"reply": {"NotReady": {"reason": "GuestNotReady", "waited_ms": top,
                                                                 "detail": "slow"}}}])
    async with await client.machines().create(CreateMachineOptions(template=PINNED, ready_wait_ms=0)) as m:
        readiness = m.readiness()
        assert (readiness.state, readiness.waited_ms, readiness.detail) == (ReadinessState.NOT_READY,
                                                                           2**63 - 1, "slow")
    frames = await frames_of(await client.machines().create_stream(
        CreateMachineOptions(template=PINNED, name="streamed", ready_wait_ms=0)))
    assert frames[-1].finished and frames[-1].readiness.waited_ms == 2**63 - 1
    # A wait that was asked for and ran out names the platform's own count, in seconds.
    with pytest.raises(Unavailable) as caught:
        await client.machines().create(CreateMachineOptions(template=PINNED, name="slow"))
    assert f"did not finish booting within {top // 1000}s (slow);" in str(caught.value)


async def test_idempotent_creates_are_deduplicated(client, platform):
    options = CreateMachineOptions(name="once", idempotency_key="k-1", ready_wait_ms=0)
    first = await client.machines().create(options)
    second = await client.machines().create(CreateMachineOptions(name="once", idempotency_key="k-1",
                                                                 ready_wait_ms=1000))
    assert second.id() == first.id() and second.deduplicated() is True
    with pytest.raises(_ze_sdk.Conflict):
        await client.machines().create(CreateMachineOptions(name="other", idempotency_key="k-1"))
    await first.close()
    await second.close()  # already gone: closing still succeeds


async def test_a_guest_that_does_not_boot_in_time(client, platform):
    platform.model(set={"boot": {"never": True}})
    with pytest.raises(Unavailable) as caught:
        await client.machines().create(CreateMachineOptions(name="slow", ready_wait_ms=300))
    name_id = model(platform)["slow"]["id"]
    assert str(caught.value) == (f"machine {name_id} was created but did not finish booting within 0s "
                                 "(guest is still booting); it still exists -- attach to it, or pass "
                                 "readyWaitMs: 0")
    assert "slow" in model(platform)  # nothing deleted it


async def test_create_from_a_pinned_flake(client, platform):
    m = await client.machines().create(CreateMachineOptions(template=PINNED + "#web", ready_wait_ms=0))
    (build,) = calls_of(platform, "template.create")
    r = build["request"]
    assert (r["rev"], r["attr"]) == ("a" * 40, "web")
    assert r["installable"] == PINNED + "#nixosConfigurations.web.config.system.build.toplevel"
    assert r["spec"]["ready_wait_ms"] == 0 and slots(build)[0] == 8
    (ready,) = calls_of(platform, "vm.system_ready")
    assert ready["request"]["wait_ms"] == 0
    assert m.deduplicated() is False
    await m.close()

    platform.model(set={"template_without_vm": 1})
    m = await client.machines().create(CreateMachineOptions(template=PINNED, ready_wait_ms=0))
    await m.close()
    platform.model(set={"template_without_vm": 2})
    with pytest.raises(Unavailable) as caught:
        await client.machines().create(CreateMachineOptions(template=PINNED, ready_wait_ms=0))
    assert str(caught.value).startswith(
        f"capacity exhausted: another create is building template {PINNED} and this call twice")
    assert len(calls_of(platform, "template.create")) == 1 + 2 + 2


REGION_REFUSAL = "is not a region slug; list the ones this account can reach with `regions` [InvalidRequest]"


@pytest.mark.parametrize("region, env, shown", [
    ("Bad!", None, '"Bad!"'),
    # A given region is used as it is, whatever the environment holds.
    ("", "us-west-1", '""'),
    (None, " Bad! ", '"Bad!"'),
])
async def test_every_create_refuses_a_bad_region_as_an_invalid_request(client, platform, monkeypatch, region, env,
                                                                        shown):
    monkeypatch.setenv("ZE_TOKEN", "sim-token")
    monkeypatch.setenv("ZE_SERVER", platform.base_url)
    if env is not None:
        monkeypatch.setenv("ZE_REGION", env)
    options = CreateMachineOptions(region=region, ready_wait_ms=0)
    creates = [lambda: client.machines().create(options), lambda: client.machines().create_stream(options),
               lambda: _ze_sdk.Machine.template("base:v2", options), lambda: _ze_sdk.Machine.nixos(options)]
    for create in creates:
        with pytest.raises(InvalidArgument) as caught:
            await create()
        assert str(caught.value) == f"invalid request: {shown} {REGION_REFUSAL}"
    # Refused before anything was sent.
    assert [e for e in platform.log() if e["op"].startswith(("template.", "vm.vcs.", "vm.system_ready"))] == []


async def test_statics_use_the_environment(platform, monkeypatch):
    with pytest.raises(InvalidArgument, match="pass the template to template"):
        await _ze_sdk.Machine.template("base:v2", CreateMachineOptions(template="x"))
    with pytest.raises(_ze_sdk.Unauthorized):
        await _ze_sdk.Machine.list()
    monkeypatch.setenv("ZE_TOKEN", "sim-token")
    monkeypatch.setenv("ZE_SERVER", platform.base_url)
    names = [i.name for i in await _ze_sdk.Machine.list()]
    assert names == ["web", "db"]
    attached = await _ze_sdk.Machine.attach("db")
    await attached.close()
    assert "db" in model(platform)
    async with await _ze_sdk.Machine.nixos(CreateMachineOptions(ready_wait_ms=0)) as m:
        assert m.id() in {x["id"] for x in platform.model()["machines"]}


async def test_statics_refuse_misuse_and_machines_that_are_not_there(platform, monkeypatch):
    monkeypatch.setenv("ZE_TOKEN", "sim-token")
    monkeypatch.setenv("ZE_SERVER", platform.base_url)
    refused = [
        (lambda: _ze_sdk.Machine.nixos(CreateMachineOptions(template="y")), InvalidArgument,
         "nixos() boots the base image; use template() for a named one"),
        (lambda: _ze_sdk.Machine.template("x", CreateMachineOptions(snapshot=str(uuid.uuid4()))), InvalidArgument,
         "pass template to boot a template or snapshot to restore one, not both"),
        (lambda: _ze_sdk.Machine.attach("nobody"), NotFound, None),
        (lambda: _ze_sdk.Machine.attach(str(uuid.uuid4())), NotFound, None),
    ]
    for call, raised, text in refused:
        with pytest.raises(raised) as caught:
            await call()
        if text is not None:
            assert str(caught.value) == text
    assert [e["op"] for e in platform.log() if not e["op"].startswith("vm.get")] == []


STATICS = {
    "list": lambda: _ze_sdk.Machine.list(),
    "attach": lambda: _ze_sdk.Machine.attach("web"),
    "nixos": lambda: _ze_sdk.Machine.nixos(CreateMachineOptions(ready_wait_ms=0)),
    "template": lambda: _ze_sdk.Machine.template("base:v2", CreateMachineOptions(ready_wait_ms=0)),
}


@pytest.mark.parametrize("name", STATICS)
async def test_statics_read_the_configuration_file_in_the_body(platform, clean_env, monkeypatch, name):
    # The configuration file is a pipe that nobody writes until the call has returned:
    # read at the call, on the caller's thread, it would hold the call until the writer
    # gives up waiting. The credential is in the file alone.
    config = clean_env / "config" / "ze" / "config.toml"
    config.parent.mkdir(parents=True)
    os.mkfifo(config)
    monkeypatch.setenv("ZE_SERVER", platform.base_url)
    returned = threading.Event()

    def write():
        waited_out = not returned.wait(5)
        with open(config, "w") as f:
            f.write('token = "sim-token"\n')
        return waited_out

    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        writer = pool.submit(write)
        pending = STATICS[name]()
        returned.set()
        result = await pending
        assert not writer.result(), "the call read its configuration file before it returned"
    if isinstance(result, list):
        assert [i.name for i in result] == ["web", "db"]
    else:
        await result.close()


# ---- streams ----

async def frames_of(stream):
    return [frame async for frame in stream]


async def test_create_stream_ends_with_one_terminal_frame(client, platform):
    stream = await client.machines().create_stream(CreateMachineOptions(name="s", ready_wait_ms=0))
    assert calls_of(platform, "vm.build_commit") == []  # nothing before the first __anext__
    frames = await frames_of(stream)
    *progress, last = frames
    assert [f.kind for f in progress] == ["resolving_image", "allocating_vm", "starting_vm"]
    assert not any(f.finished for f in progress)
    assert (last.kind, last.message, last.finished) == ("finished", "machine created", True)
    assert last.machine.name == "s" and last.machine_id == last.machine.id
    assert last.readiness.state == ReadinessState.NOT_READY and last.deduplicated is False
    with pytest.raises(StopAsyncIteration):
        await stream.__anext__()

    failed = await frames_of(await client.machines().create_stream(CreateMachineOptions(template="nope:v1")))
    assert len(failed) == 1 and failed[0].kind == "finished" and failed[0].finished
    assert failed[0].error == failed[0].message and failed[0].error.endswith("[NotFound]")
    with pytest.raises(InvalidArgument):
        await client.machines().create_stream(CreateMachineOptions(ready_wait_ms=-1))


async def test_a_template_building_create_streams_its_build(client, platform):
    frames = await frames_of(await client.machines().create_stream(
        CreateMachineOptions(template=PINNED, ready_wait_ms=0)))
    (build,) = calls_of(platform, "template.create")
    installable = build["request"]["installable"]
    shown = [(f.kind, f.message, f.phase, f.stdout, f.stderr) for f in frames if f.kind in ("phase", "output")]
    assert shown == [
        ("phase", "creating_vm", "creating_vm", None, None),
        ("phase", "starting_vm", "starting_vm", None, None),
        ("phase", "building", "building", None, None),
        ("output", "build output", None, f"building {installable}\n", "evaluating\n"),
        ("phase", "activating", "activating", None, None)]
    assert frames[-1].finished and frames[-1].error is None and frames[-1].machine is not None


async def test_a_build_yield_of_a_kind_this_client_does_not_know_is_dropped(client, platform):
    web = model(platform)["web"]["id"]
    platform.script("template.create", [
        {"yield": {"Phase": {"phase": "Building"}}},
        {"yield": {"$unknown": 9}},
        {"yield": {"Output": {"stdout": "6f6b", "stderr": ""}}},
        {"reply": {"vm": wire_vm(web, "web"), "pinned_ref": PINNED, "rev": "a" * 40, "attached": False}}])
    frames = await frames_of(await client.machines().create_stream(
        CreateMachineOptions(template=PINNED, ready_wait_ms=0)))
    assert [(f.kind, f.finished) for f in frames] == [("phase", False), ("output", False), ("finished", True)]
    assert frames[-1].error is None and frames[-1].machine_id == web
    # The awaited create drops it as well and still gets its machine.
    async with await client.machines().create(CreateMachineOptions(template=PINNED, ready_wait_ms=0)) as made:
        assert made.id() == web


async def test_a_create_whose_readiness_call_fails_names_its_machine(client, platform):
    # The build made a machine; the failure frame must say which, or it is lost and billed.
    platform.fault("vm.system_ready", {"kind": "error",
                                       "error": {"Conflict": {"message": "guest agent restarting"}}})
    frames = await frames_of(await client.machines().create_stream(
        CreateMachineOptions(template=PINNED, ready_wait_ms=0)))
    (made,) = [n["machine_id"] for n in platform.control({"cmd": "notes", "op": "template.create"})["notes"]]
    last = frames[-1]
    assert last.finished and last.error.endswith("[Conflict]") and last.machine is None
    assert last.machine_id == made


async def test_start_streaming(client, platform):
    db = client.machines().connect(model(platform)["db"]["id"])
    frames = await frames_of(await db.start_streaming())
    assert [f.kind for f in frames] == ["AllocatingVm", "StartingVm", "Running", "Finished"]
    assert frames[0].node == "sim-node-1" and frames[1].machine_id == db.id()
    last = frames[-1]
    assert last.finished and last.machine.id == db.id() and last.error is None
    assert last.deduplicated is None and last.readiness is None
    # Each read builds the nested record anew.
    assert last.machine is not last.machine and last.machine != last.machine


async def test_start_frames_carry_the_fields_of_their_event(client, platform):
    top = 2**64 - 1
    platform.script("vm.start", [
        {"yield": {"ServerVersion": {"version": "v9", "committed_at": 1_700_000_000}}},
        {"yield": {"StepProgress": {"step_id": top, "done": top, "total": 3}}},
        {"yield": {"RootfsConverted": {"image": "i", "file_count": 1, "block_count": top, "total_bytes": 5,
                                       "from_cache": True}}},
        {"yield": {"IndexingRootfsManifest": {"files": 4, "cached": False, "cache_reason": "cold"}}},
    ])
    db = client.machines().connect(model(platform)["db"]["id"])
    frames = await frames_of(await db.start_streaming())
    set_fields = [{k: v for k, v in f.items() if v is not None and k not in ("kind", "message", "finished")}
                  for f in frames[:-1]]
    clamped = 2**63 - 1
    assert [(f.kind, f.message, f.finished) for f in frames[:-1]] == [
        ("ServerVersion", "v9", False), ("StepProgress", "", False), ("RootfsConverted", "i", False),
        ("IndexingRootfsManifest", "", False)]
    assert set_fields == [
        {"committed_at": 1_700_000_000},  # seconds, as sent
        {"step_id": clamped, "done": clamped, "total": 3},
        {"file_count": 1, "block_count": clamped, "total_bytes": 5, "from_cache": True},
        {"item_count": 4, "cached": False, "cache_reason": "cold"}]
    # The call ended without a reply: the terminal frame says so.
    last = frames[-1]
    assert (last.kind, last.finished, last.machine) == ("Failed", True, None)
    assert last.error.endswith("[Frame]")


async def test_start_streaming_reports_a_failure_as_its_last_frame(client, platform):
    platform.script("vm.start", [{"yield": {"PullingImage": {"image": "i"}}},
                                 {"error": {"NotFound": {"resource": "Vm", "identifier": "x"}}}])
    db = client.machines().connect(model(platform)["db"]["id"])
    frames = await frames_of(await db.start_streaming())
    assert [f.kind for f in frames] == ["PullingImage", "Failed"]
    assert frames[-1].error.endswith("[NotFound]") and frames[-1].machine is None


async def test_a_dropped_start_stream_still_starts_the_machine(client, platform):
    # The reply waits a while: a start given up with its stream would stop reading then.
    platform.fault("vm.start", {"kind": "delay", "seconds": 0.3})
    db = client.machines().connect(model(platform)["db"]["id"])
    stream = await db.start_streaming()
    assert (await stream.__anext__()).kind == "AllocatingVm"
    del stream
    gc.collect()
    started = await noted(platform, "vm.start", "client_stopped")
    assert started["notes"]["client_stopped"] is False
    assert model(platform)["db"]["status"] == "running"


async def test_a_dropped_create_stream_cancels_its_create(client, platform):
    # A template build held before its reply: the create is given up where it waits, and
    # its readiness question never comes.
    platform.fault("template.create", {"kind": "hold"})
    stream = await client.machines().create_stream(CreateMachineOptions(template=PINNED, ready_wait_ms=0))
    assert not (await stream.__anext__()).finished
    del stream
    gc.collect()
    held = await noted(platform, "template.create", "client_stopped")
    assert held["notes"]["client_stopped"] is True
    quiesce(platform)
    assert len(calls_of(platform, "template.create")) == 1 and calls_of(platform, "vm.system_ready") == []


# ---- snapshots ----

async def ready_snapshot(client, sim):
    m = await web(client, sim)
    ref = await m.snapshot()
    assert await m.wait_snapshot_ready(ref.snapshot_id, 10000) == SnapshotWait.READY
    return ref.snapshot_id


async def test_snapshot_wait_and_restore(client, platform):
    m = await web(client, platform)
    ref = await m.snapshot()
    assert ref.machine.id == m.id()
    with pytest.raises(_ze_sdk.Conflict):
        await m.snapshot()  # one capture at a time
    listed = await client.snapshots().list(m.id())
    assert [s.id for s in listed] == [ref.snapshot_id] and listed[0].parent_id is None
    assert await m.wait_snapshot_ready(ref.snapshot_id, 10000) == SnapshotWait.READY
    with pytest.raises(InvalidArgument, match="snapshot id must be"):
        await m.wait_snapshot_ready("nope", -1)
    with pytest.raises(InvalidArgument, match="timeout_ms must be zero or greater"):
        await m.wait_snapshot_ready(ref.snapshot_id, -1)

    restored = await client.snapshots().restore(ref.snapshot_id, name="copy")
    assert restored.id() != ref.snapshot_id and "copy" in model(platform)
    assert restored.readiness().state == ReadinessState.NOT_REQUESTED
    await restored.close()
    assert "copy" not in model(platform)  # the restored machine was the handle's

    frames = await frames_of(await client.snapshots().restore_streaming(ref.snapshot_id))
    assert [f.kind for f in frames] == ["Forking", "StartingVm", "Running", "Finished"]
    assert frames[0].message == ref.snapshot_id and frames[-1].machine_id != ref.snapshot_id
    with pytest.raises(InvalidArgument):
        await client.snapshots().restore("nope")


async def test_a_listing_carries_each_snapshot_as_the_platform_holds_it(client, platform):
    m = await web(client, platform)
    first = await m.snapshot()
    platform.model(snapshot=first.snapshot_id, set={"ready_after_polls": None})
    (capturing,) = await client.snapshots().list(m.id())
    assert capturing.status is SnapshotStatus.CAPTURING
    platform.model(snapshot=first.snapshot_id, set={"status": "failed"})
    second = await m.snapshot()
    listed = await client.snapshots().list(m.id())
    # Newest first, each status as the platform reports it on this listing.
    assert [(s.id, s.status) for s in listed] == [(second.snapshot_id, SnapshotStatus.READY),
                                                  (first.snapshot_id, SnapshotStatus.FAILED)]
    assert [(s.machine_id, s.parent_id) for s in listed] == [(m.id(), first.snapshot_id), (m.id(), None)]
    memory = (await m.info()).memory_mib
    assert [s.memory_mib for s in listed] == [memory, memory]
    assert listed[0].created_at > listed[1].created_at > 0
    assert await client.snapshots().list(model(platform)["db"]["id"]) == []


@pytest.mark.parametrize("call, label", [
    (lambda snapshots: snapshots.list("nope"), "machine id"),
    (lambda snapshots: snapshots.restore("nope"), "snapshot id"),
    (lambda snapshots: snapshots.restore_streaming("nope", name="copy"), "snapshot id"),
], ids=["list", "restore", "restore_streaming"])
async def test_a_malformed_id_fails_the_awaited_call_and_sends_nothing(client, platform, call, label):
    pending = call(client.snapshots())
    with pytest.raises(InvalidArgument) as caught:
        await pending
    assert str(caught.value) == f'{label} must be an id as returned by the API, got "nope"'
    assert [e["op"] for e in platform.log() if e["op"].startswith("vm.")] == []


async def test_a_restore_names_its_machine_only_when_asked(client, platform):
    snapshot = await ready_snapshot(client, platform)
    for args, kwargs in [((), {}), ((None,), {}), ((), {"name": "copy"})]:
        restored = await client.snapshots().restore(snapshot, *args, **kwargs)
        assert not restored.deduplicated()
        await restored.close()
    requests = [e["request"] for e in calls_of(platform, "vm.vcs.restore")]
    assert [r["snapshot_id"] for r in requests] == [snapshot] * 3
    assert [r.get("name") for r in requests] == [None, None, "copy"]
    assert ["name" in r for r in requests] == [False, False, True]


async def test_restoring_a_capturing_snapshot_is_refused(client, platform):
    m = await web(client, platform)
    ref = await m.snapshot()
    platform.model(snapshot=ref.snapshot_id, set={"ready_after_polls": None})
    with pytest.raises(InvalidArgument):
        await client.snapshots().restore(ref.snapshot_id)
    frames = await frames_of(await client.snapshots().restore_streaming(ref.snapshot_id))
    assert len(frames) == 1 and frames[0].kind == "Failed" and frames[0].error.endswith("[InvalidRequest]")


async def test_a_dropped_restore_stream_still_restores_and_looks_the_machine_up(client, platform):
    snapshot = await ready_snapshot(client, platform)
    platform.fault("vm.vcs.restore", {"kind": "delay", "seconds": 0.3})
    stream = await client.snapshots().restore_streaming(snapshot, name="kept")
    assert (await stream.__anext__()).kind == "Forking"
    del stream
    gc.collect()
    restored = await noted(platform, "vm.vcs.restore", "client_stopped")
    assert restored["notes"]["client_stopped"] is False
    made = restored["notes"]["machine_id"]
    # The lookup that follows a restore runs though nobody reads its frame.
    deadline = asyncio.get_running_loop().time() + 10
    while not [e for e in calls_of(platform, "vm.get") if e["request"]["vm_id"] == made]:
        assert asyncio.get_running_loop().time() < deadline, "no lookup of the restored machine"
        await asyncio.sleep(0.02)
    assert "kept" in model(platform)


async def test_a_restore_whose_lookup_fails_names_the_new_machine(client, platform):
    snapshot = await ready_snapshot(client, platform)
    platform.fault("vm.get", {"kind": "error", "error": {"InternalError": {"detail": "lookup failed"}}})
    frames = await frames_of(await client.snapshots().restore_streaming(snapshot))
    (restored,) = calls_of(platform, "vm.vcs.restore")
    assert [f.kind for f in frames] == ["Forking", "StartingVm", "Running", "Failed"]
    last = frames[-1]
    assert last.finished and last.machine is None and last.error.endswith("[InternalError]")
    # The machine exists and is billed: the failure frame says which one it is.
    assert last.machine_id == restored["notes"]["machine_id"] != snapshot


# ---- the status watch ----

async def test_a_dropped_watch_gives_up_its_subscription(client, platform):
    m = await web(client, platform)
    stream = await m.watch()
    assert (await stream.__anext__()).status == MachineStatus.RUNNING
    # The next event never comes: its consumer gives up, then the stream goes.
    consumer = asyncio.ensure_future(stream.__anext__())
    consumer.cancel()
    with pytest.raises(asyncio.CancelledError):
        await consumer
    del stream
    gc.collect()
    held = await noted(platform, "streaming.subscribe_vm_status", "client_stopped")
    assert held["notes"]["client_stopped"] is True
    quiesce(platform)
    assert len(calls_of(platform, "streaming.subscribe_vm_status")) == 1


@pytest.mark.slow
async def test_watch_follows_the_status_and_ends_quietly(client, platform):
    m = await web(client, platform)
    stream = await m.watch()
    assert calls_of(platform, "streaming.subscribe_vm_status") == []
    event = await stream.__anext__()
    assert (event.machine_id, event.status) == (m.id(), MachineStatus.RUNNING)
    (sub,) = calls_of(platform, "streaming.subscribe_vm_status")
    assert slots(sub) == (1, [0])

    gone = await client.machines().connect(str(uuid.uuid4())).watch()
    started = asyncio.get_running_loop().time()
    assert [e async for e in gone] == []
    elapsed = asyncio.get_running_loop().time() - started
    # Eight subscriptions with the real backoff between them: seven pauses of 200 ms to 5 s,
    # each at least three quarters of its step.
    assert len([e for e in calls_of(platform, "streaming.subscribe_vm_status")
                if e["request"]["vm_id"] != m.id()]) == 8
    assert elapsed >= 0.75 * 16.2 - 1
    with pytest.raises(StopAsyncIteration):
        await gone.__anext__()


# ---- the close protocol ----

async def test_close_protocol(client, platform):
    m = await client.machines().create(CreateMachineOptions(name="c", ready_wait_ms=0))
    # Concurrent closes: exactly one delete.
    await asyncio.gather(m.close(), m.close(), m.__aexit__(None, None, None))
    assert len(calls_of(platform, "vm.delete")) == 1
    assert await m.__aexit__(None, None, None) is False

    # A delete that fails for another reason opens the handle again.
    n = await client.machines().create(CreateMachineOptions(name="d", ready_wait_ms=0))
    platform.fault("vm.delete", {"kind": "error", "error": {"Conflict": {"message": "busy"}}}, attempt=2)
    with pytest.raises(_ze_sdk.Conflict):
        await n.close()
    await n.close()  # retried, and done
    assert "d" not in model(platform)
    # Still answers after close: no wait was asked, so the guest had not been seen up.
    assert n.id() and n.readiness().state == ReadinessState.NOT_READY and n.readiness().waited_ms == 0


async def test_an_unclosed_handle_warns_and_deletes_nothing(client, platform):
    # An owned handle, whose close would delete its machine: dropping it only warns.
    owned = await client.machines().create(CreateMachineOptions(name="u", ready_wait_ms=0))
    connected = client.machines().connect(model(platform)["web"]["id"])
    # Handles earlier tests left unclosed in reference cycles warn when the
    # collector reaches them: collect them first, so only these two are heard.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        gc.collect()
    held = [owned, connected]
    del owned, connected
    assert await unclosed_warnings(held) == ["unclosed Machine: call close() or use 'async with'"] * 2
    quiesce(platform)
    assert calls_of(platform, "vm.delete") == []
    assert {"u", "web"} <= set(model(platform))


async def until(condition, timeout=10.0):
    for _ in range(int(timeout / 0.01)):
        if condition():
            return
        await asyncio.sleep(0.01)
    raise AssertionError("the condition never held")


async def create_orphan(client, platform, monkeypatch):
    return client.machines().create(CreateMachineOptions(name="orphan", ready_wait_ms=0))


async def create_unbooted_orphan(client, platform, monkeypatch):
    # A boot that does not finish would make the awaitable raise; its caller has gone.
    platform.model(set={"boot": {"never": True}})
    return client.machines().create(CreateMachineOptions(name="orphan", ready_wait_ms=300))


async def restore_orphan(client, platform, monkeypatch):
    m = await web(client, platform)
    ref = await m.snapshot()
    assert await m.wait_snapshot_ready(ref.snapshot_id, 10000) == SnapshotWait.READY
    await m.close()
    return client.snapshots().restore(ref.snapshot_id, name="orphan")


async def template_orphan(client, platform, monkeypatch):
    # A client of its own, built from the environment.
    monkeypatch.setenv("ZE_TOKEN", "sim-token")
    monkeypatch.setenv("ZE_SERVER", platform.base_url)
    return _ze_sdk.Machine.template("base:v2", CreateMachineOptions(name="orphan", ready_wait_ms=0))


# The two creates that ask for readiness once the machine exists: the caller leaves
# before that question, which is then never asked.
async def snapshot_create_orphan(client, platform, monkeypatch):
    m = await web(client, platform)
    ref = await m.snapshot()
    assert await m.wait_snapshot_ready(ref.snapshot_id, 10000) == SnapshotWait.READY
    await m.close()
    return client.machines().create(CreateMachineOptions(snapshot=ref.snapshot_id, name="orphan"))


async def flake_create_orphan(client, platform, monkeypatch):
    return client.machines().create(CreateMachineOptions(template=PINNED, name="orphan"))


@pytest.mark.parametrize("op, start", [
    ("vm.build_commit", create_orphan),
    ("vm.build_commit", create_unbooted_orphan),
    ("vm.build_commit", template_orphan),
    ("vm.vcs.restore", restore_orphan),
    ("vm.vcs.restore", snapshot_create_orphan),
    ("template.create", flake_create_orphan),
], ids=["create", "create unbooted", "template", "restore", "create from a snapshot", "create from a flake"])
async def test_a_machine_made_for_a_cancelled_call_stays_and_is_named(client, platform, monkeypatch, op, start):
    # The platform has made the machine and holds the reply; the caller gives up. The
    # reply is still read, to name the machine, but nothing deletes it: it stays, billed,
    # until someone deletes it by the id the warning gives.
    platform.fault(op, {"kind": "delay", "seconds": 0.3})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        gc.collect()  # handles earlier tests left in reference cycles
    _ze_sdk._warn_events()
    events: list = []

    def warned():
        # The runtime's thread may let the handle go: its warning and its event come apart.
        events.extend(_ze_sdk._warn_events())
        return seen and events

    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        pending = await start(client, platform, monkeypatch)
        await until(lambda: "orphan" in model(platform))
        made = model(platform)["orphan"]["id"]
        pending.cancel()
        with pytest.raises(asyncio.CancelledError):
            await pending
        await until(warned)
    assert [(w.category, str(w.message)) for w in seen] == [
        (ResourceWarning, "unclosed Machine: call close() or use 'async with'")]
    assert events == [
        ("ze_sdk::machine", "a created machine was never handed to its caller; it keeps running until deleted",
         {"vm_id": made})]
    quiesce(platform)
    assert calls_of(platform, "vm.delete") == []
    assert model(platform)["orphan"]["id"] == made
    # Nothing else was sent for the caller that left: no readiness question.
    assert calls_of(platform, "vm.system_ready") == []


@pytest.mark.slow
async def test_a_start_without_progress_for_sixty_seconds_stalls(client, platform):
    platform.script("vm.start", [{"yield": {"PullingImage": {"image": "i"}}}, {"silence": 61}])
    db = client.machines().connect(model(platform)["db"]["id"])
    frames = await frames_of(await db.start_streaming())
    assert [f.kind for f in frames] == ["PullingImage", "Failed"]
    assert frames[-1].error == ("no vm.start progress for 60s; the progress stream stalled "
                                "[VmProgressStalled]")
