"""Importing _ze_sdk: what the module holds, and that importing does nothing else."""

import json
import subprocess
import sys
import textwrap

import pytest

import _ze_sdk

ENUMS = {
    "MachineStatus": ["running", "stopped", "failed"],
    "LogStream": ["workload", "kernel", "diagnostic", "platform"],
    "SnapshotStatus": ["capturing", "ready", "failed"],
    "SnapshotWait": ["ready", "failed", "gone", "timed_out"],
    "ReadinessState": ["not_requested", "ready", "not_ready"],
}

ERRORS = [
    "ZeError", "Unauthorized", "PermissionDenied", "NotFound", "InvalidArgument",
    "PaymentRequired", "RateLimited", "Conflict", "Unavailable", "Cancelled",
    "CommandFailed", "Internal",
]


def run_python(code: str) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=60
    )


RECORDS = [
    "Scope", "ApiKey", "MachineInfo", "ExecResult", "ExecChunk", "LogEntry", "DirEntry",
    "MachineStatusEvent", "Snapshot", "UsageSummary", "CreatedKey", "Me", "MachineProgress",
    "ShellInfo", "Secret", "SecretRotation", "SecretWrite", "MachineSecret", "BillingLifecycle",
    "AutoRecharge", "TopUp", "BillingLimits", "BillingStatus", "UsageEvent", "AccountActivity",
    "ResourceSpend", "InstanceSpend", "DailySpend", "UsagePoint", "UsageReport", "Checkout", "Group",
    "GroupMember", "AddedMember", "Preview", "PreviewService", "PreviewDetail", "Volume",
    "VolumeSnapshot", "Attribute", "TraceSummary", "TraceSpan", "TraceEvent", "TraceWarning",
    "TraceDetail", "PlatformLog", "StartedMigration", "Migration", "Region", "CreateMachineOptions",
    "MachineReadiness", "SwitchProgress", "MachineMetrics", "MachineUsage", "LocalEndpoint",
    "ReloadedDaemons", "StartupInfo", "GroupChanges", "SnapshotRef", "RuntimeStatus", "TemplateImage",
    "GithubRunnerToken",
]

OBJECTS = [
    "Client", "Keys", "Machines", "Machine", "Snapshots", "Usage", "ShellSession", "ByteStream",
    "UdpForward", "Secrets", "MachineSecrets", "Groups", "Previews", "Volumes", "Observability",
    "Migrations", "Regions", "PortForward", "Templates", "Ci",
]

STREAMS = [
    "MachinesCreateStreamStream", "MachineExecStreamStream", "MachineTailLogsStream",
    "MachineWatchStream", "MachineStartStreamingStream", "MachineTailLogsBytesStream",
    "MachineReadFileStreamStream", "MachineSwitchStreamStream", "SnapshotsRestoreStreamingStream",
    "ShellSessionOutputStream", "ByteStreamOutputStream", "UdpForwardDatagramsStream",
]


def test_all_lists_every_attribute_in_registration_order():
    expected = list(ENUMS) + RECORDS + OBJECTS + STREAMS + ERRORS + ["__version__"]
    assert (len(RECORDS), len(OBJECTS), len(STREAMS), len(expected)) == (62, 20, 12, 112)
    assert _ze_sdk.__all__ == expected
    for name in expected:
        assert hasattr(_ze_sdk, name)
    assert _ze_sdk.__version__ == "0.1.0"


# Words that would describe how some other build made a module, not this one.
FOREIGN_TOOLING = ["generator", "backend", "TypeScript", "instanceof", "STANDARDS.md", "three languages"]


def test_module_and_error_docs_describe_this_module():
    doc = _ze_sdk.__doc__
    assert doc.startswith("The exported boundary.\n")
    assert "`ze_sdk`" in doc and "leading underscore" in doc
    for text in (doc, _ze_sdk.ZeError.__doc__):
        assert not [word for word in FOREIGN_TOOLING if word.lower() in text.lower()], text


def test_package_reexports_everything():
    import ze_sdk

    for name in _ze_sdk.__all__:
        if name != "__version__":
            assert getattr(ze_sdk, name) is getattr(_ze_sdk, name)


@pytest.mark.parametrize("name,values", ENUMS.items())
def test_enum_classes(name, values):
    import enum

    cls = getattr(_ze_sdk, name)
    assert issubclass(cls, enum.StrEnum)
    assert cls.__module__ == "_ze_sdk"
    assert cls.__qualname__ == name
    assert [m.value for m in cls] == values
    assert [m.name for m in cls] == [v.upper() for v in values]
    for member in cls:
        assert isinstance(member, str) and member == member.value
        assert cls(member.value) is member


def test_enum_docs():
    assert _ze_sdk.SnapshotStatus.__doc__.startswith("How far along a snapshot's capture is.")
    assert _ze_sdk.SnapshotStatus.__doc__.splitlines()[-1] == (
        "`SnapshotStatus.READY` snapshot can be restored."
    )
    assert _ze_sdk.MachineStatus.__doc__.splitlines()[:2] == [
        "What a machine's lifecycle is doing.",
        "",
    ]
    assert _ze_sdk.ReadinessState.__doc__.splitlines()[-1] == (
        "create that never waited is exactly the one a caller acts on wrongly."
    )


def test_import_starts_no_thread_and_opens_no_socket():
    result = run_python(
        """
        import json, os, threading

        def tasks():
            return len(os.listdir("/proc/self/task"))

        def sockets():
            n = 0
            for fd in os.listdir("/proc/self/fd"):
                try:
                    n += os.readlink(f"/proc/self/fd/{fd}").startswith("socket:")
                except OSError:
                    pass
            return n

        before = (tasks(), sockets(), len(threading.enumerate()))
        import _ze_sdk
        import ze_sdk
        after = (tasks(), sockets(), len(threading.enumerate()))
        # Building a client opens nothing either: only a call connects.
        ze_sdk.Client(token="t", base_url="https://example.invalid")
        built = (tasks(), sockets(), len(threading.enumerate()))
        print(json.dumps([before, after, built]))
        """
    )
    assert result.returncode == 0, result.stderr
    before, after, built = json.loads(result.stdout)
    assert before == after == built


def test_reimport_reuses_the_classes_of_the_first_import():
    result = run_python(
        """
        import sys, importlib
        import _ze_sdk as first
        kept = {name: getattr(first, name) for name in first.__all__ if name != "__version__"}
        running = first.MachineStatus.RUNNING
        del sys.modules["_ze_sdk"]
        second = importlib.import_module("_ze_sdk")
        assert second is not first
        assert second.__all__ == first.__all__, second.__all__
        for name, obj in kept.items():
            assert getattr(second, name) is obj, name
        assert second.MachineStatus("running") is running
        print("ok")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_import_in_a_subinterpreter_fails_with_import_error():
    interpreters = pytest.importorskip(
        "_xxsubinterpreters", reason="this CPython has no subinterpreter module"
    )
    result = run_python(
        """
        import _xxsubinterpreters as interpreters
        import _ze_sdk  # the main interpreter may have it
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import _ze_sdk")
        except interpreters.RunFailedError as e:
            print("failed:", e)
        else:
            print("imported")
        finally:
            interpreters.destroy(interp)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("failed:"), result.stdout
    assert "ImportError" in result.stdout and "subinterpreter" in result.stdout
    del interpreters


def test_the_kept_warnings_are_the_last_thousand(monkeypatch):
    # Each client built with a malformed setting warns once; a process that never asks
    # for the warnings again holds no more than the last thousand of them.
    _ze_sdk._warn_events()  # from here on
    for i in range(1005):
        monkeypatch.setenv("ZE_WORKTREE_CACHE_COUNT", f"n{i}")
        _ze_sdk.Client(token="t", base_url="https://example.invalid")
    kept = [fields["value"] for target, text, fields in _ze_sdk._warn_events()
            if text == "invalid ZE_WORKTREE_CACHE_COUNT (expected integer), ignoring"]
    assert kept == [f"n{i}" for i in range(5, 1005)]
    assert _ze_sdk._warn_events() == []
