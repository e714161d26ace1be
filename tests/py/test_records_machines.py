"""The records of machines, their commands, snapshots, readiness, switch progress, usage,
shells and templates, and the creation options: field order, construction and its refusals,
nested copies, and the keyword-only forms."""

import inspect

import pytest
from record_rows import check_record_row

import _ze_sdk as z
from _ze_sdk import CreateMachineOptions, LogStream, MachineStatus, ReadinessState, SnapshotStatus

U1 = "00000000-0000-7000-8000-000000000001"
U2 = "00000000-0000-7000-8000-000000000002"
INFO_FIELDS = ("id name image status ipv6 ipv4 memory_mib cpu_cores region internet_ingress internet_egress "
               "failure_reason created_at started_at stopped_at")
INFO_ARGS = (U1, "web", "ze/base:latest", "running", "fd00::1", None, 1024, 1, "us-west-1", True, True, None, 5)
INFO = z.MachineInfo(*INFO_ARGS)
INFO_TEXT = (f"MachineInfo(id='{U1}', name='web', image='ze/base:latest', status=<MachineStatus.RUNNING: 'running'>, "
             "ipv6='fd00::1', ipv4=None, memory_mib=1024, cpu_cores=1, region='us-west-1', internet_ingress=True, "
             "internet_egress=True, failure_reason=None, created_at=5, started_at=None, stopped_at=None)")
READINESS = z.MachineReadiness("not_ready", waited_ms=0, detail="booting")

PROGRESS_FIELDS = ("kind message finished machine error deduplicated readiness step_id machine_id node "
                   "region done total elapsed_ms file_count block_count total_bytes from_cache item_count "
                   "cached cache_reason new_chunks committed_at phase stdout stderr").split()
STAGES = "rootfs_prepare_ms boot_ms golden_template_ms create_tap_ms spawn_vmm_ms vsock_wait_ms guest_ready_ms"

# class, its fields in order, the required ones, one argument tuple, its text form, and one
# wrong-type argument (position, value).
CASES = [
    (z.MachineInfo, INFO_FIELDS, 13, INFO_ARGS, INFO_TEXT, (9, 1)),
    (z.ExecResult, "exit_code stdout stderr", 3, (0, "", ""), "ExecResult(exit_code=0, stdout='', stderr='')",
     (1, b"out")),
    (z.ExecChunk, "stdout stderr exit_code", 2, (b"out", b""),
     "ExecChunk(stdout=b'out', stderr=b'', exit_code=None)", (0, "out")),
    (z.LogEntry, "timestamp stream message", 3, (1, "kernel", "x"),
     "LogEntry(timestamp=1, stream=<LogStream.KERNEL: 'kernel'>, message='x')", (0, 1.0)),
    (z.DirEntry, "name path is_dir size mode modified_at", 6, ("etc", "/etc", True, 0, 0o40755, 7),
     "DirEntry(name='etc', path='/etc', is_dir=True, size=0, mode=16877, modified_at=7)", (3, 1.5)),
    (z.MachineStatusEvent, "machine_id status timestamp", 3, ("m", MachineStatus.RUNNING, 1),
     "MachineStatusEvent(machine_id='m', status=<MachineStatus.RUNNING: 'running'>, timestamp=1)", (2, "1")),
    (z.Snapshot, "id machine_id parent_id status memory_mib created_at", 6, (U1, U2, None, "ready", 512, 0),
     f"Snapshot(id='{U1}', machine_id='{U2}', parent_id=None, status=<SnapshotStatus.READY: 'ready'>, "
     "memory_mib=512, created_at=0)", (4, 512.0)),
    (z.ShellInfo, "id command attached exited", 4, (4294967295, ["bash", "-l"], True, False),
     "ShellInfo(id=4294967295, command=['bash', '-l'], attached=True, exited=False)", (3, 0)),
    (z.MachineProgress, " ".join(PROGRESS_FIELDS), 3, ("PullingImage", "", False),
     "MachineProgress(kind='PullingImage', message='', finished=False, "
     + ", ".join(f"{name}=None" for name in PROGRESS_FIELDS[3:]) + ")", (3, INFO.to_dict())),
    (z.MachineReadiness, "state ready_at waited_ms detail", 1, ("ready",),
     "MachineReadiness(state=<ReadinessState.READY: 'ready'>, ready_at=None, waited_ms=None, detail=None)",
     (2, "0")),
    (z.MachineMetrics, "machine_id cpu_percent memory_bytes memory_limit_bytes memory_percent io_read_bytes "
     "io_write_bytes network_rx_bytes network_tx_bytes uptime_secs collected_at", 11,
     (U1, 100, 1, 2, 50.0, 3, 4, 5, 2**63 - 1, 7, 8),
     f"MachineMetrics(machine_id='{U1}', cpu_percent=100.0, memory_bytes=1, memory_limit_bytes=2, "
     "memory_percent=50.0, io_read_bytes=3, io_write_bytes=4, network_rx_bytes=5, "
     "network_tx_bytes=9223372036854775807, uptime_secs=7, collected_at=8)", (1, "100")),
    (z.MachineUsage, "machine_id cpu_percent memory_bytes memory_limit_bytes io_read_bytes_per_sec "
     "io_write_bytes_per_sec net_rx_bytes_per_sec net_tx_bytes_per_sec collected_at", 9,
     (U1, 0.5, 1, 2, 0, 1.5, 2.5, 1e16, 9),
     f"MachineUsage(machine_id='{U1}', cpu_percent=0.5, memory_bytes=1, memory_limit_bytes=2, "
     "io_read_bytes_per_sec=0.0, io_write_bytes_per_sec=1.5, net_rx_bytes_per_sec=2.5, "
     "net_tx_bytes_per_sec=1e+16, collected_at=9)", (2, 1.0)),
    (z.LocalEndpoint, "machine_id ipv6 ipv4", 2, (U1, "fd00::1"),
     f"LocalEndpoint(machine_id='{U1}', ipv6='fd00::1', ipv4=None)", (2, 4)),
    (z.StartupInfo, "mode total_ms " + STAGES, 2, ("full_boot", 1200),
     "StartupInfo(mode='full_boot', total_ms=1200, " + ", ".join(f"{n}=None" for n in STAGES.split()) + ")",
     (1, 1.5)),
    (z.GroupChanges, "added removed", 2, (["a", "b"], ()), "GroupChanges(added=['a', 'b'], removed=[])",
     (1, [1])),
    (z.SnapshotRef, "snapshot_id machine", 2, (U2, INFO), f"SnapshotRef(snapshot_id='{U2}', machine={INFO_TEXT})",
     (1, READINESS)),
    (z.RuntimeStatus, "present absence_reason state memory_mib guest_rpc_transport_ready "
     "virtio_mem_transport_ready health issues", 8, (True, None, "running", 2**63 - 1, False, True, "DEGRADED",
                                                    ["control.guest_rpc_transport: down", "vcpu.0: stalled"]),
     "RuntimeStatus(present=True, absence_reason=None, state='running', memory_mib=9223372036854775807, "
     "guest_rpc_transport_ready=False, virtio_mem_transport_ready=True, health='DEGRADED', "
     "issues=['control.guest_rpc_transport: down', 'vcpu.0: stalled'])", (4, 1)),
    (z.TemplateImage, "id source_ref pinned_ref attr state name shared warm failure_reason created_at "
     "last_used_at", 11, ("i", "github:a/b", "github:a/b/" + "0" * 40, "default", "ready", None, False, True, None,
                          1, 2),
     "TemplateImage(id='i', source_ref='github:a/b', pinned_ref='github:a/b/" + "0" * 40 + "', attr='default', "
     "state='ready', name=None, shared=False, warm=True, failure_reason=None, created_at=1, last_used_at=2)",
     (6, "no")),
    (z.SwitchProgress, "kind message phase stdout stderr system error finished", 8,
     ("phase", "building", "building", "", "", None, None, False),
     "SwitchProgress(kind='phase', message='building', phase='building', stdout='', stderr='', system=None, "
     "error=None, finished=False)", (7, 1)),
]


@pytest.mark.parametrize("cls, fields, required, args, text, wrong", CASES, ids=[c[0].__name__ for c in CASES])
def test_record_table(cls, fields, required, args, text, wrong):
    check_record_row(cls, fields, args, text=text, required=required, wrong=wrong)


def test_enum_fields_read_back_as_members_and_refuse_other_text():
    event = z.MachineStatusEvent("m", MachineStatus.RUNNING, 1)
    assert event.status is MachineStatus.RUNNING and event.status == "running"
    assert z.MachineStatusEvent("m", "failed", 1).status is MachineStatus.FAILED
    snapshot = z.Snapshot(U1, U2, None, "capturing", 512, 0)
    assert snapshot.status is SnapshotStatus.CAPTURING and snapshot.parent_id is None
    stopped = z.MachineInfo(*INFO_ARGS[:3], MachineStatus.STOPPED, *INFO_ARGS[4:])
    assert stopped.status is MachineStatus.STOPPED
    assert z.MachineInfo(*INFO_ARGS[:3], "stopped", *INFO_ARGS[4:]).status is MachineStatus.STOPPED
    assert "status=<MachineStatus.STOPPED: 'stopped'>, " in repr(stopped)
    assert z.LogEntry(1, "kernel", "x").stream is LogStream.KERNEL
    assert z.LogEntry(1, LogStream.PLATFORM, "x").stream is LogStream.PLATFORM
    ready = z.MachineReadiness("ready")
    assert ready.state is ReadinessState.READY
    assert (ready.ready_at, ready.waited_ms, ready.detail) == (None, None, None)
    assert z.MachineReadiness(ReadinessState.NOT_REQUESTED).state is ReadinessState.NOT_REQUESTED
    refusals = [
        (lambda: z.MachineStatusEvent("m", "Running", 1),
         "`Running` is not a MachineStatus; expected one of running, stopped, failed"),
        (lambda: z.MachineInfo(*INFO_ARGS[:3], "paused", *INFO_ARGS[4:]),
         "`paused` is not a MachineStatus; expected one of running, stopped, failed"),
        (lambda: z.Snapshot(U1, U2, None, "READY", 512, 0),
         "`READY` is not a SnapshotStatus; expected one of capturing, ready, failed"),
        (lambda: z.LogEntry(1, "KERNEL", "x"),
         "`KERNEL` is not a LogStream; expected one of workload, kernel, diagnostic, platform"),
        # A member's name is not its wire value.
        (lambda: z.MachineReadiness("READY"),
         "`READY` is not a ReadinessState; expected one of not_requested, ready, not_ready"),
    ]
    for make, message in refusals:
        with pytest.raises(ValueError) as caught:
            make()
        assert str(caught.value) == message
    with pytest.raises(TypeError, match="^argument 'status': "):
        z.MachineStatusEvent("m", 0, 1)


@pytest.mark.parametrize("make, error, message", [
    (lambda: z.MachineProgress(kind="x", message="y"), TypeError,
     r"^MachineProgress.__new__\(\) missing 1 required positional argument: 'finished'$"),
    (lambda: z.MachineProgress("x", "y", 1), TypeError, "^argument 'finished': "),
    (lambda: z.MachineProgress("x", "y", False, deduplicated=0), TypeError, "^argument 'deduplicated': "),
    (lambda: z.MachineProgress("x", "y", False, machine={"id": U1}), TypeError, "^argument 'machine': "),
    (lambda: z.MachineProgress("x", "y", False, readiness="ready"), TypeError, "^argument 'readiness': "),
    (lambda: z.MachineProgress("x", "y", False, done=1.5), TypeError, "^argument 'done': "),
    (lambda: z.Snapshot(U1, U2, "ready", 512, 0), TypeError, "missing 1 required positional argument"),
    (lambda: z.Snapshot(id=U1, machine_id=U2, status="ready", memory_mib=512, created_at=0), TypeError,
     "'parent_id'"),
    (lambda: z.ShellInfo(4294967296, [], False, False), OverflowError, None),
    (lambda: z.ShellInfo(-1, [], False, False), OverflowError, None),
    (lambda: z.ShellInfo(1, "bash", False, False), TypeError,
     "^argument 'command': Can't extract `str` to `Vec`$"),
    (lambda: z.ShellInfo(1, [], 0, False), TypeError, "^argument 'attached': "),
    (lambda: z.MachineStatusEvent("m", "running", 2**63), OverflowError, None),
    (lambda: z.MachineInfo(*INFO_ARGS[:9], 1, *INFO_ARGS[10:]), TypeError,
     "^argument 'internet_ingress': 'int' object is not an instance of 'bool'$"),
    (lambda: z.MachineInfo(*INFO_ARGS[:-1]), TypeError,
     r"^MachineInfo.__new__\(\) missing 1 required positional argument: 'created_at'$"),
    (lambda: z.MachineInfo(*INFO_ARGS, 1, 2, 3), TypeError,
     r"^MachineInfo.__new__\(\) takes from 13 to 15 positional arguments but 16 were given$"),
    (lambda: z.ExecResult(2**31, "", ""), OverflowError, "^number too large to fit in target type$"),
    (lambda: z.ExecResult(-2**31 - 1, "", ""), OverflowError, "^number too small to fit in target type$"),
    (lambda: z.ExecChunk(b"", b"", 2**31), OverflowError, "^number too large to fit in target type$"),
    (lambda: z.ExecChunk("out", b""), TypeError, "^argument 'stdout': "),
    (lambda: z.ExecChunk(b"", [256]), OverflowError, None),
    (lambda: z.DirEntry("f", "/f", False, 1.5, 0, 0), TypeError, "^argument 'size': "),
    (lambda: z.GroupChanges("a", []), TypeError, "^argument 'added': Can't extract `str` to `Vec`$"),
    (lambda: z.GroupChanges([], "b"), TypeError, "^argument 'removed': Can't extract `str` to `Vec`$"),
    (lambda: z.RuntimeStatus(False, None, None, None, None, None, None, "x"), TypeError,
     "^argument 'issues': Can't extract `str` to `Vec`$"),
    (lambda: z.SnapshotRef(U1, INFO.to_dict()), TypeError,
     "^argument 'machine': 'dict' object is not an instance of 'MachineInfo'$"),
    (lambda: z.SnapshotRef(U1, None), TypeError, "^argument 'machine': 'None' is not an instance of 'MachineInfo'$"),
    (lambda: z.SnapshotRef(snapshot_id=U1), TypeError,
     r"^SnapshotRef.__new__\(\) missing 1 required positional argument: 'machine'$"),
    (lambda: z.RuntimeStatus(False, None, None, None, None, None, None), TypeError,
     r"^RuntimeStatus.__new__\(\) missing 1 required positional argument: 'issues'$"),
    (lambda: z.MachineMetrics(U1, 1.0, 1, 2, 3.0, 4, 5, 6, 7, 8), TypeError,
     r"^MachineMetrics.__new__\(\) missing 1 required positional argument: 'collected_at'$"),
    (lambda: z.MachineMetrics(U1, 1.0, 1, 2, 3.0, 4, 5, 6, 2**63, 8, 9), OverflowError, None),
    (lambda: z.MachineUsage(U1, 1.0, 1, 2, 3.0, 4.0, 5.0, 6.0), TypeError,
     r"^MachineUsage.__new__\(\) missing 1 required positional argument: 'collected_at'$"),
    (lambda: z.LocalEndpoint(U1), TypeError,
     r"^LocalEndpoint.__new__\(\) missing 1 required positional argument: 'ipv6'$"),
    (lambda: z.StartupInfo("full_boot", 1, 2, 3, 4, 5, 6, 7, 8, 9), TypeError,
     r"^StartupInfo.__new__\(\) takes from 2 to 9 positional arguments but 10 were given$"),
    (lambda: z.MachineReadiness(0), TypeError, "^argument 'state': 'int' object is not an instance of 'str'$"),
])
def test_constructor_refusals(make, error, message):
    with pytest.raises(error) as caught:
        make()
    assert type(caught.value) is error
    if message is not None:
        assert caught.match(message)


def test_progress_nests_copies_and_rebuilds_them_on_every_read():
    frame = z.MachineProgress("Finished", "", True, machine=INFO, machine_id=U1, readiness=READINESS,
                              deduplicated=False, step_id=2**63 - 1, committed_at=-1)
    first, second = frame.machine, frame.machine
    assert first is not second and first != second and first is not INFO
    assert first.to_dict() == second.to_dict() == INFO.to_dict()
    assert frame.machine.id == frame.machine_id == U1
    assert frame.readiness.state is ReadinessState.NOT_READY and frame.readiness.detail == "booting"
    assert frame.readiness is not frame.readiness
    assert (frame.step_id, frame.committed_at, frame.deduplicated) == (2**63 - 1, -1, False)
    assert f"machine={INFO!r}" in repr(frame) and f"readiness={READINESS!r}" in repr(frame)
    listed = z.ShellInfo(3, ["sh"], False, True)
    command = listed.command
    command.append("x")
    assert listed.command == ["sh"]
    assert z.ShellInfo(0, ("a", "b"), False, False).command == ["a", "b"]


def test_a_snapshot_reference_copies_its_machine_in_and_out():
    ref = z.SnapshotRef(U2, INFO)
    first, second = ref.machine, ref.machine
    assert first is not second and first is not INFO and second is not INFO
    assert first.to_dict() == second.to_dict() == INFO.to_dict()
    assert isinstance(ref.to_dict()["machine"], z.MachineInfo) and ref.to_dict()["machine"] is not INFO
    assert ref["machine"] is not ref.get("machine")
    issues = z.RuntimeStatus(True, None, "running", 1, True, True, "HEALTHY", ("a: b",))
    read = issues.issues
    read.append("c: d")
    assert issues.issues == ["a: b"]
    changes = z.GroupChanges(["b", "a"], [])
    assert changes.added == ["b", "a"] and changes.added is not changes.added


def test_the_classes_are_registered_in_order():
    order = [n for n in z.__all__ if n in {c[0].__name__ for c in CASES} | {"ReloadedDaemons"}]
    assert order == ["MachineInfo", "ExecResult", "ExecChunk", "LogEntry", "DirEntry", "MachineStatusEvent",
                     "Snapshot", "MachineProgress", "ShellInfo", "MachineReadiness", "SwitchProgress",
                     "MachineMetrics", "MachineUsage", "LocalEndpoint", "ReloadedDaemons", "StartupInfo",
                     "GroupChanges", "SnapshotRef", "RuntimeStatus", "TemplateImage"]


def test_command_output_frames_and_absent_stages():
    assert z.ExecResult(-1, "", "").exit_code == -1
    assert z.ExecResult(-2**31, "", "").exit_code == -2**31
    terminal, output = z.ExecChunk(b"", b"", 0), z.ExecChunk(b"out", b"")
    assert (terminal.exit_code, output.exit_code) == (0, None)
    assert z.ExecChunk(bytearray(b"hi"), [104, 105]).values() == [b"hi", b"hi", None]
    info = z.StartupInfo("full_boot", 1200)
    assert info.values()[2:] == [None] * 7 and "boot_ms" in info and info["boot_ms"] is None
    # Constructors check types only: combinations no operation produces are kept.
    odd = z.MachineReadiness("ready", waited_ms=5, detail="x")
    assert (odd.state, odd.waited_ms, odd.detail) == (ReadinessState.READY, 5, "x")
    stopped = z.RuntimeStatus(False, "not_tracked_by_vmm", None, None, None, None, None, [])
    assert stopped.values() == [False, "not_tracked_by_vmm", None, None, None, None, None, []]


def test_reloaded_daemons_are_built_by_keyword_only():
    fields = ["ze_vm_guest_pid", "ze_console_pid", "ze_agent_pid"]
    none = z.ReloadedDaemons()
    assert len(none) == 3 and none.keys() == fields and list(none) == fields and none.values() == [None] * 3
    assert repr(none) == "ReloadedDaemons(ze_vm_guest_pid=None, ze_console_pid=None, ze_agent_pid=None)"
    parameters = inspect.signature(z.ReloadedDaemons).parameters.values()
    assert [p.name for p in parameters] == fields
    assert all(p.kind is inspect.Parameter.KEYWORD_ONLY and p.default is None for p in parameters)
    assert z.ReloadedDaemons(ze_agent_pid=7)["ze_agent_pid"] == 7
    assert z.ReloadedDaemons(ze_agent_pid=7).values() == [None, None, 7]
    with pytest.raises(TypeError):
        z.ReloadedDaemons(1)
    with pytest.raises(TypeError, match="^argument 'ze_console_pid': "):
        z.ReloadedDaemons(ze_console_pid="7")


# ---- the creation options ----

OPTION_FIELDS = ["template", "snapshot", "name", "region", "env", "ipv4", "secret_env", "secret_files",
                 "groups", "idempotency_key", "ready_wait_ms"]


def test_options_are_keyword_only_and_all_absent_by_default():
    empty = CreateMachineOptions()
    assert len(empty) == 11 and empty.keys() == OPTION_FIELDS and list(empty) == OPTION_FIELDS
    assert empty.values() == [None] * 11
    assert repr(empty) == "CreateMachineOptions(" + ", ".join(f"{n}=None" for n in OPTION_FIELDS) + ")"
    parameters = inspect.signature(CreateMachineOptions).parameters.values()
    assert [p.name for p in parameters] == OPTION_FIELDS
    assert all(p.kind is inspect.Parameter.KEYWORD_ONLY and p.default is None for p in parameters)
    with pytest.raises(TypeError):
        CreateMachineOptions("ze/base:latest")
    full = CreateMachineOptions(template="t", snapshot="s", name="n", region="r", env={"A": "1"}, ipv4=True,
                                secret_env={"S": "V"}, secret_files={"F": "/f"}, groups=["b", "a"],
                                idempotency_key="k", ready_wait_ms=0)
    assert full.values() == ["t", "s", "n", "r", {"A": "1"}, True, {"S": "V"}, {"F": "/f"}, ["b", "a"], "k", 0]
    # Only types are checked here: what the values mean is judged when a machine is created.
    odd = CreateMachineOptions(name="", region="", ready_wait_ms=-1, template="x", snapshot="y")
    assert (odd.name, odd.region, odd.ready_wait_ms) == ("", "", -1)


@pytest.mark.parametrize("kwargs, error, message", [
    ({"env": {"A": 1}}, TypeError, "^argument 'env': "),
    ({"env": {1: "a"}}, TypeError, "^argument 'env': "),
    ({"env": [("A", "1")]}, TypeError, "^argument 'env': "),
    ({"secret_files": {"F": None}}, TypeError, "^argument 'secret_files': "),
    ({"groups": "a"}, TypeError, "^argument 'groups': Can't extract `str` to `Vec`$"),
    ({"ipv4": 1}, TypeError, "^argument 'ipv4': "),
    ({"ready_wait_ms": 2**63}, OverflowError, None),
    ({"ready_wait_ms": 1.0}, TypeError, "^argument 'ready_wait_ms': "),
    ({"template": b"x"}, TypeError, "^argument 'template': "),
    ({"nope": 1}, TypeError, "unexpected keyword argument 'nope'"),
])
def test_option_types_are_checked_at_construction(kwargs, error, message):
    with pytest.raises(error) as caught:
        CreateMachineOptions(**kwargs)
    assert type(caught.value) is error
    if message is not None:
        assert caught.match(message)


def test_option_maps_are_copied_in_and_out():
    class Env(dict):
        pass

    given = Env(A="1")
    options = CreateMachineOptions(env=given, groups=("g",))
    given["B"] = "2"
    first = options.env
    assert first == {"A": "1"} and type(first) is dict and first is not options.env
    first["C"] = "3"
    assert options.env == {"A": "1"} and options["env"] == {"A": "1"} and options.to_dict()["env"] == {"A": "1"}
    assert options.groups == ["g"]
    assert "env" in options and "name" in options and options.name is None
