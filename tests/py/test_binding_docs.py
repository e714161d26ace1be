"""The documentation a caller reads through help() and an editor: class, field and method texts,
each looked up the way Python looks it up, and compared as a whole, by its summary (the first
paragraph), or by the names of the surface it must use."""

import pytest

import _ze_sdk

PULL = (
    "Pull-based: each `__anext__` polls exactly one item, so the producer only runs as fast as the "
    "consumer awaits."
)


def doc_of(path: str) -> str:
    target = _ze_sdk
    for part in path.split("."):
        target = getattr(target, part)
    return target.__doc__


def whole(text):
    return lambda doc: doc == text


def summary(text):
    return lambda doc: doc.split("\n\n")[0] == text


def starts(text):
    return lambda doc: doc.startswith(text)


def names(*refs):
    return lambda doc: all(f"`{ref}`" in doc for ref in refs)


STREAMS = [
    ("MachinesCreateStreamStream", "Machines.create_stream"),
    ("MachineExecStreamStream", "Machine.exec_stream"),
    ("MachineTailLogsStream", "Machine.tail_logs"),
    ("MachineWatchStream", "Machine.watch"),
    ("MachineStartStreamingStream", "Machine.start_streaming"),
    ("MachineTailLogsBytesStream", "Machine.tail_logs_bytes"),
    ("MachineReadFileStreamStream", "Machine.read_file_stream"),
    ("MachineSwitchStreamStream", "Machine.switch_stream"),
    ("SnapshotsRestoreStreamingStream", "Snapshots.restore_streaming"),
    ("ShellSessionOutputStream", "ShellSession.output"),
    ("ByteStreamOutputStream", "ByteStream.output"),
    ("UdpForwardDatagramsStream", "UdpForward.datagrams"),
]

RESOURCES = ["Machine", "ShellSession", "ByteStream", "UdpForward", "PortForward"]

DOCS = [(cls, whole(f"Async iterator produced by `{method}`.\n\n{PULL}")) for cls, method in STREAMS] + [
    # The five resource classes share the protocol's two texts.
    *[(f"{cls}.__aenter__", whole("Enter `async with`: resolves to the object itself.")) for cls in RESOURCES],
    *[(f"{cls}.__aexit__", whole("Exit `async with`: closes the resource, never suppresses the exception."))
      for cls in RESOURCES],
    ("TraceDetail.events", whole("Flat journald records. Empty on the ClickHouse path.")),
    # Cross-references name the owning class, an enum member or a method.
    ("Snapshot.status", names("SnapshotStatus.READY")),
    ("ShellInfo.id", names("Machine.attach_shell")),
    ("RuntimeStatus.present", names("RuntimeStatus.absence_reason")),
    ("RuntimeStatus.absence_reason", names("RuntimeStatus.present")),
    # Group changes, snapshot references, runtime status, templates, runner tokens.
    ("GroupChanges", whole("What an `apply_groups` reconcile actually changed.")),
    ("GroupChanges.added", whole("Slugs this call joined the machine to, sorted.")),
    ("GroupChanges.removed", whole("Slugs this call removed the machine from, sorted.")),
    ("SnapshotRef", summary("A captured snapshot and the machine it was captured from.")),
    ("SnapshotRef", names("SnapshotRef.snapshot_id", "machine.id")),
    ("SnapshotRef.snapshot_id", whole("The snapshot's id. This is what `snapshots.restore` takes.")),
    ("SnapshotRef.machine", whole("The machine as it stood when the capture was taken.")),
    ("RuntimeStatus", summary("What the platform can see of a machine's live runtime, from its host.")),
    ("RuntimeStatus.virtio_mem_transport_ready", whole("Whether the virtio-mem transport has come up.")),
    ("TemplateImage", whole("One compiled template in a region's cache.")),
    ("TemplateImage.id", whole("Stable id. Opaque: pass it back, never parse it.")),
    ("TemplateImage.pinned_ref", whole("The revision-pinned form the cache row is keyed by.")),
    ("TemplateImage.attr", whole("The flake attribute built, e.g. `default`.")),
    ("TemplateImage.state", whole("One of `building`, `ready`, `failed`, `unknown`.")),
    ("TemplateImage.name", whole("Platform name for shared rows (e.g. `base`), when the row has one.")),
    ("TemplateImage.shared", whole("Whether the row is shared platform-wide rather than the caller's.")),
    ("TemplateImage.failure_reason", whole("Why the build failed, when it did. Absent on a healthy row.")),
    ("TemplateImage.created_at", whole("When the row was created (Unix epoch milliseconds).")),
    ("TemplateImage.last_used_at", whole("When the template last booted a machine (Unix epoch milliseconds).")),
    ("GithubRunnerToken", summary("A short-lived GitHub App installation token for one repository.")),
    ("GithubRunnerToken.repository", whole("`owner/name`: the only repository `token` works on.")),
    # Readiness, switch progress, metrics, usage, endpoints, daemons, start-up stages.
    ("MachineReadiness.state", whole("Which of the three outcomes happened. Branch on this.")),
    ("MachineReadiness.ready_at", whole("When the server observed the guest ready (RFC 3339).")),
    ("MachineReadiness.waited_ms", whole("How long the wait ran before giving up.")),
    ("SwitchProgress", summary("One frame of a system switch in flight.")),
    ("SwitchProgress.kind", starts("Stable machine-readable event name")),
    ("SwitchProgress.message", whole("One line of human-readable progress, ready to print.")),
    ("SwitchProgress.stdout", whole("Build output the guest wrote to stdout, on an `output` frame.")),
    ("SwitchProgress.stderr", starts("Build output the guest wrote to stderr, on an `output` frame.")),
    ("SwitchProgress.error", whole("Set on the terminal frame when the switch failed.")),
    ("SwitchProgress.finished", whole("True on the terminal frame only.")),
    ("MachineMetrics", whole("A machine's resource usage, at a moment.")),
    ("MachineMetrics.machine_id", whole("The machine this is about.")),
    ("MachineMetrics.memory_bytes", whole("Guest memory in use.")),
    ("MachineMetrics.memory_limit_bytes", whole("Guest memory allocated.")),
    ("MachineMetrics.memory_percent", whole("Memory in use as a percentage of the allocation.")),
    ("MachineMetrics.io_read_bytes", whole("Bytes read from disk, cumulative since boot.")),
    ("MachineMetrics.io_write_bytes", whole("Bytes written to disk, cumulative since boot.")),
    ("MachineMetrics.network_rx_bytes", whole("Bytes received, cumulative since boot.")),
    ("MachineMetrics.network_tx_bytes", whole("Bytes sent, cumulative since boot.")),
    ("MachineMetrics.uptime_secs", whole("How long the machine has been up.")),
    ("MachineMetrics.collected_at", whole("When the sample was taken (Unix epoch milliseconds).")),
    ("MachineUsage", summary("A machine's resource usage as a RATE, from the account-wide sample.")),
    ("MachineUsage.machine_id", whole("The machine this is about.")),
    ("MachineUsage.cpu_percent", whole("CPU used, normalised to allocated cores.")),
    ("MachineUsage.memory_bytes", whole("Guest memory in use.")),
    ("MachineUsage.memory_limit_bytes", whole("Guest memory allocated.")),
    ("MachineUsage.io_read_bytes_per_sec", whole("Disk read rate.")),
    ("MachineUsage.io_write_bytes_per_sec", whole("Disk write rate.")),
    ("MachineUsage.net_rx_bytes_per_sec", whole("Inbound network rate.")),
    ("MachineUsage.net_tx_bytes_per_sec", whole("Outbound network rate.")),
    ("MachineUsage.collected_at", whole("When the sample was taken (Unix epoch milliseconds).")),
    ("LocalEndpoint", whole("A machine address reachable directly from the caller's own network.")),
    ("LocalEndpoint.machine_id", whole("The machine this address belongs to.")),
    ("LocalEndpoint.ipv6", whole("The machine's IPv6 address, which is also its identity.")),
    ("LocalEndpoint.ipv4", whole("Its IPv4 VIP, when one is allocated.")),
    ("ReloadedDaemons", summary("Which in-guest daemons a reload restarted, and their new PIDs.")),
    ("ReloadedDaemons.ze_vm_guest_pid", whole("New PID of the guest-side machine supervisor.")),
    ("ReloadedDaemons.ze_console_pid", whole("New PID of the console bridge behind `shell` and the log streams.")),
    ("ReloadedDaemons.ze_agent_pid", whole("New PID of the in-guest agent behind exec, files, and forwards.")),
    ("StartupInfo", summary("How long a machine's last start took, stage by stage.")),
    ("StartupInfo.total_ms", whole("Wall time from the start request to a usable guest.")),
    ("StartupInfo.rootfs_prepare_ms", whole("Materializing the root filesystem.")),
    ("StartupInfo.boot_ms", whole("The guest kernel booting.")),
    ("StartupInfo.golden_template_ms", whole("Waiting on the golden template this machine restored from.")),
    ("StartupInfo.create_tap_ms", whole("Creating the host-side network tap.")),
    ("StartupInfo.spawn_vmm_ms", whole("Spawning the VMM process.")),
    ("StartupInfo.vsock_wait_ms", whole("Waiting for the guest's vsock channel to answer.")),
    ("StartupInfo.guest_ready_ms", whole("Waiting for the guest to report itself ready.")),
    # The machine handle: lifecycle, readiness and snapshots.
    ("Machine", summary("A live machine: commands, files, logs, status, snapshots.")),
    ("Machine.id", summary("This machine's id.")),
    ("Machine.template", summary("Boot a machine from a template.")),
    ("Machine.nixos", summary("Boot a machine on the NixOS base image.")),
    ("Machine.attach", summary("Adopt a machine that already exists, by name or id.")),
    ("Machine.list", summary("Every machine the caller owns, in any state.")),
    ("Machine.info", summary("The machine's current record.")),
    ("Machine.start", summary("Start a stopped machine, and wait for the platform to report it running.")),
    ("Machine.stop", summary("Stop the machine, keeping its disk.")),
    ("Machine.restart", summary("Restart the machine.")),
    ("Machine.rename", summary("Rename the machine.")),
    ("Machine.delete", summary("Delete the machine and its disk. Not reversible.")),
    ("Machine.close", summary("Release the handle, deleting the machine if this handle booted it.")),
    ("Machine.start_streaming", summary("Start the machine, reporting each phase as it happens.")),
    ("Machine.is_ready", summary("Whether the guest has finished booting.")),
    ("Machine.wait_ready", summary("Wait until the guest finishes booting.")),
    ("Machine.snapshot", summary("Capture a snapshot of this machine.")),
    ("Machine.wait_snapshot_ready", summary("Wait until a captured snapshot is ready to restore.")),
    ("Machine.watch", summary("Follow the machine's status.")),
    # Commands, files, logs, telemetry.
    ("Machine.exec", summary("Run a command to completion and collect its output.")),
    ("Machine.exec_checked", summary("Run a command and raise when it exits non-zero.")),
    ("Machine.shell", summary("Run a shell script to completion and collect its output.")),
    ("Machine.shell_checked", summary("Run a Bash script and raise when it exits non-zero.")),
    ("Machine.exec_stream", summary("Run a command, streaming its output as it is produced.")),
    ("Machine.spawn", summary("Start a command and return its guest pid, without waiting.")),
    ("Machine.read_file", summary("Read a guest file as text.")),
    ("Machine.read_bytes", summary("Read a byte range of a guest file.")),
    ("Machine.read_all_bytes", summary("Read a whole guest file as bytes.")),
    ("Machine.read_file_stream", summary("Read a guest file as a stream of byte chunks.")),
    ("Machine.write_file", summary("Create or truncate a guest file and write text to it.")),
    ("Machine.write_all_bytes", summary("Create or truncate a guest file and write bytes to it.")),
    ("Machine.list_dir", summary("List a guest directory's direct children.")),
    ("Machine.logs", summary("The most recent log lines.")),
    ("Machine.tail_logs", summary("Follow the machine's logs as they are written, one line per item.")),
    ("Machine.tail_logs_bytes", summary("Follow the machine's logs as raw bytes, exactly as they were written.")),
    ("Machine.metrics", summary("This machine's latest resource sample.")),
    ("Machine.runtime_status", summary("What the machine's host can see of its live runtime.")),
    ("Machine.startup_info", summary("How long this machine's last start took, stage by stage.")),
    # Shells, consoles, byte streams and forwards.
    ("Machine.open_shell", summary("Open an interactive shell and return the live session.")),
    ("Machine.attach_shell", summary("Re-attach to a shell session that is already running.")),
    ("Machine.list_shells", summary("Every shell session on the machine, running or exited-but-unreaped.")),
    ("ShellSession", summary("A live interactive shell on a machine: a real pty, not a command run.")),
    ("ShellSession.write", summary("Send bytes to the shell's input.")),
    ("ShellSession.write_text", summary("Send text to the shell's input, as UTF-8.")),
    ("ShellSession.resize", summary("Tell the shell its terminal was resized.")),
    ("ShellSession.close", summary("End the session.")),
    ("Machine.open_console", summary("Attach to the machine's bootstrap console.")),
    ("Machine.connect_port", summary("Dial a TCP port inside the machine and return the raw stream.")),
    ("Machine.connect_port", names("Unavailable", "NotFound")),
    ("Machine.connect_udp_port", summary("Dial a UDP port inside the machine.")),
    ("Machine.connect_udp_port", names("Unavailable", "NotFound")),
    ("Machine.forward_port", summary("Bind a local TCP port that forwards to `remote_port` in this machine.")),
    # Network and system operations, with the failures their texts promise.
    ("Machine.set_internet", summary("Turn this machine's inbound and outbound internet access on or off.")),
    ("Machine.set_internet", names("NotFound")),
    ("Machine.apply_groups", starts("Converge this machine's east-west group membership onto exactly")),
    ("Machine.apply_groups", names("PermissionDenied")),
    ("Machine.reconfigure_network", summary("Re-apply this machine's networking on the node hosting it.")),
    ("Machine.reconfigure_network", names("Unavailable")),
    ("Machine.reload", summary("Restart this machine's in-guest platform daemons without rebooting it.")),
    ("Machine.reload", names("Unavailable")),
    ("Machine.sysrq", summary("Send a Magic SysRq key to this machine's guest kernel.")),
    ("Machine.sysrq", names("s", "b", "c", "w")),
    # The machines namespace.
    ("Machines", whole("The `machines` namespace: the account's machines as data.")),
    ("Machines.list", summary("Every machine the caller owns, in any state.")),
    ("Machines.get", summary("One machine by id, name, or `vm_...` typed id.")),
    ("Machines.create", summary("Create a machine and return a handle onto it, booted.")),
    ("Machines.create_stream", summary("Create a machine, streaming progress as it happens.")),
    ("Machines.metrics", summary("The latest resource usage of every machine the caller can see.")),
    ("Machines.local_endpoints", summary("Machine addresses reachable directly from the caller's own network.")),
]


@pytest.mark.parametrize("path,check", DOCS)
def test_documented_text(path, check):
    doc = doc_of(path)
    assert doc and check(doc), doc


SIGNATURES = [
    ("Machine.template", "(template, options=None)"),
    ("Machine.nixos", "(options=None)"),
    ("Machine.attach", "(machine)"),
    ("Machine.list", "()"),
    ("Machine.rename", "($self, name)"),
    ("Machine.wait_ready", "($self, timeout_ms=300000)"),
    ("Machine.wait_snapshot_ready", "($self, snapshot_id, timeout_ms=300000)"),
    ("Machines.get", "($self, machine)"),
    ("Machines.create_stream", "($self, options)"),
    ("Machines.local_endpoints", "($self)"),
    *[(f"{cls}.__aexit__", "($self, _exc_type, _exc, _tb)") for cls in RESOURCES],
    *[(f"{cls}.__aenter__", "($self)") for cls in RESOURCES],
]


@pytest.mark.parametrize("path,signature", SIGNATURES)
def test_signature_shown_to_inspect(path, signature):
    target = _ze_sdk
    for part in path.split("."):
        target = getattr(target, part)
    assert target.__text_signature__ == signature


def test_every_stream_class_is_documented_by_the_method_that_returns_it():
    # The table above holds every stream class the module registers.
    registered = [name for name in _ze_sdk.__all__ if hasattr(getattr(_ze_sdk, name), "__anext__")]
    assert registered == [cls for cls, _ in STREAMS]
