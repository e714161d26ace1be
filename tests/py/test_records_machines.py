"""The machine status, progress, snapshot and shell records, and the creation options: field
order, construction and its refusals, nested copies, and the options' keyword-only form."""

import inspect

import pytest
from record_rows import check_record_row

import _ze_sdk as z
from _ze_sdk import CreateMachineOptions, MachineStatus, ReadinessState, SnapshotStatus

U1 = "00000000-0000-7000-8000-000000000001"
U2 = "00000000-0000-7000-8000-000000000002"
INFO = z.MachineInfo(U1, "web", "ze/base:latest", "running", "fd00::1", None, 1024, 1, "us-west-1",
                     True, True, None, 5)
READINESS = z.MachineReadiness("not_ready", waited_ms=0, detail="booting")

PROGRESS_FIELDS = ("kind message finished machine error deduplicated readiness step_id machine_id node "
                   "region done total elapsed_ms file_count block_count total_bytes from_cache item_count "
                   "cached cache_reason new_chunks committed_at phase stdout stderr").split()

# class, its fields in order, the required ones, one argument tuple and its text form.
CASES = [
    (z.MachineStatusEvent, "machine_id status timestamp", 3, ("m", MachineStatus.RUNNING, 1),
     "MachineStatusEvent(machine_id='m', status=<MachineStatus.RUNNING: 'running'>, timestamp=1)"),
    (z.Snapshot, "id machine_id parent_id status memory_mib created_at", 6, (U1, U2, None, "ready", 512, 0),
     f"Snapshot(id='{U1}', machine_id='{U2}', parent_id=None, status=<SnapshotStatus.READY: 'ready'>, "
     "memory_mib=512, created_at=0)"),
    (z.ShellInfo, "id command attached exited", 4, (4294967295, ["bash", "-l"], True, False),
     "ShellInfo(id=4294967295, command=['bash', '-l'], attached=True, exited=False)"),
    (z.MachineProgress, " ".join(PROGRESS_FIELDS), 3, ("PullingImage", "", False),
     "MachineProgress(kind='PullingImage', message='', finished=False, "
     + ", ".join(f"{name}=None" for name in PROGRESS_FIELDS[3:]) + ")"),
]


@pytest.mark.parametrize("cls, fields, required, args, text", CASES, ids=[c[0].__name__ for c in CASES])
def test_record_table(cls, fields, required, args, text):
    check_record_row(cls, fields, args, text=text, required=required)


def test_enum_fields_read_back_as_members_and_refuse_other_text():
    event = z.MachineStatusEvent("m", MachineStatus.RUNNING, 1)
    assert event.status is MachineStatus.RUNNING and event.status == "running"
    assert z.MachineStatusEvent("m", "failed", 1).status is MachineStatus.FAILED
    snapshot = z.Snapshot(U1, U2, None, "capturing", 512, 0)
    assert snapshot.status is SnapshotStatus.CAPTURING and snapshot.parent_id is None
    refusals = [
        (lambda: z.MachineStatusEvent("m", "Running", 1),
         "`Running` is not a MachineStatus; expected one of running, stopped, failed"),
        (lambda: z.Snapshot(U1, U2, None, "READY", 512, 0),
         "`READY` is not a SnapshotStatus; expected one of capturing, ready, failed"),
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


def test_the_four_classes_are_registered_in_order():
    order = [n for n in z.__all__ if n in {c[0].__name__ for c in CASES}]
    assert order == ["MachineStatusEvent", "Snapshot", "MachineProgress", "ShellInfo"]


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
