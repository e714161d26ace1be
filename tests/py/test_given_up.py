"""Every asynchronous method of the module, given up at every wait of its body that the
simulator can hold. The methods are those of the surface description the module file
carries; each has rows here or a stated reason why it has none.

A row gives its method up where it waits, as a caller would: it cancels what it is awaiting
(the method's awaitable, or a stream's `__anext__`) and drops what it was handed. From then
on the method must send nothing, to the platform or to the machine's agent, and every stream
it still had must be let go within a second. The waits:

- "build": the first call of a new client builds its transport, which reads the client's CA
  file; here a named pipe that gets the certificates only once the method is given up. A
  method that binds a local port must leave none bound for a caller who has gone;
- "open", "reply": a call that the platform or the agent holds before its open reply, or
  after it, before the reply (fault "hold");
- "session": a stream that the platform keeps open after its first items, sending nothing;
- "stall": a call whose stream takes no more data (fault "stall"), for the methods that send
  data: its client must reset it, dropping what it could not send, also where what it sends
  is small enough for its end to be written behind the held bytes (the rows labelled "tail",
  given up a while after the stall is seen);
- "full": the method's first call waits for a stream, its client's session being full of calls
  the platform holds (fault "hold" on a filler call). A call given up there has sent nothing,
  and sends nothing once the fillers go and the session has room again.

A create or restore reads on to the reply of the call that makes its machine once that call is
sent, given up or not, since the platform makes the machine whether or not anyone waits: the
stream of such a call (marked `kept`) may stay, but nothing may follow it. Given up before it
is sent, it is never sent.

The rows run side by side, in rounds whose faults agree. Each row has a client of its own
credential and a machine of its own, so its calls are told apart from the others': by the
credential at the platform, by the machine at the agent.
"""

from __future__ import annotations

import asyncio
import contextlib
import ctypes
import errno
import gc
import os
import random
import socket
import struct
import time
import uuid
from collections.abc import Awaitable, Callable, Iterator
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import pytest
from conftest import header, selected_ids, table_environment, until_one_waits
from test_api_surface import render_stubs

import _ze_sdk
from _ze_sdk import CreateMachineOptions

SURFACE = render_stubs.load_surface(_ze_sdk.__file__)
ASYNC_METHODS = {f"{o['name']}.{m['name']}" for o in SURFACE["objects"] for m in o["methods"] if m["async"]}
STATIC = {f"{o['name']}.{m['name']}" for o in SURFACE["objects"] for m in o["methods"] if m["kind"] == "static"}

PINNED = "github:owner/repo/" + "a" * 40
NO_SUCH_ID = "01890a5d-ac96-774b-bcce-b302099a8057"  # well formed; names nothing
MACHINE_ID = "<the row's machine id>"
MACHINE_NAME = "<the row's machine name>"
CHUNK = 256 * 1024
BIG = 24 << 20  # many frames past the 1 MiB window of a stalled stream
# Past the window of a stalled stream, and within what its stream takes beside it before a
# write waits (1 MiB unacknowledged): an input whose end is written behind the held bytes.
TAIL = 3 << 19
END_WRITTEN_BY = 0.2  # how soon after its window is full such an input has written its end (s)

SESSION_STREAMS = 127  # the calls a session takes at once beside its own stream
QUIET = 0.1  # a wait is reached once the awaited step has made no progress this long (s)
REACH = 20.0  # the longest a row may take to reach its wait (s)
LET_GO = 1.0  # how soon after the give-up every stream must be let go (s)
WATCH = 1.0  # how long a row that would bind a local port looks for it after the give-up (s)
POLL = 0.02  # how often the simulator's log is read (s)
LOG_FIELDS = ["seq", "t", "endpoint", "op", "headers", "request", "notes"]  # what a row reads of it
ROUND_SIZE = 40  # rows of one round: one client, of its own credential, each
FULL_ROWS = 10  # "full" rows of one round: each holds a session's worth of calls


# ---- the table ----

@dataclass(frozen=True)
class Step:
    """A call of a method's body, and which of its waits the simulator can hold."""

    op: str
    holds: tuple[str, ...] = ("open", "reply")
    keeps: bool = False  # read on to its reply after a give-up: it makes a machine


def kept(op: str) -> Step:
    return Step(op, keeps=True)


def held_open(op: str) -> Step:
    """A stream the platform keeps open after its first items, with no reply before its end."""
    return Step(op, ("open", "session"))


def runs_on(op: str) -> Step:
    """The call of an operation that runs in a task of its own once the method has handed out
    its stream: dropping the stream gives up the display, not the operation."""
    return Step(op, ())


@dataclass(frozen=True)
class Form:
    """One way of calling a method, with the calls its body makes, in order."""

    method: str
    steps: tuple[Step, ...]
    args: Callable[[Row], tuple[Any, ...]] = lambda row: ()
    label: str = ""
    # What the row needs before the call (a session, an owned machine): made after the
    # round's stalls are set, before its holds.
    setup: Callable[[Row], Awaitable[None]] | None = None
    build: bool = True  # the body's first step builds the client's transport
    stall: str | None = None  # the call whose stream takes no more data
    repeat: bool = False  # called again and again until a call waits for room
    listens: bool = False  # binds the row's local port (its `port`) once its body runs
    # How long the stall must have been seen before the give-up: a step that writes its end
    # behind the held bytes makes no progress to wait out meanwhile.
    stalled_for: float = 0.0


def unary(method: str, op: str, *args: Any) -> Form:
    """A method whose body is one call; `args` may name the row's machine."""
    return Form(method, (Step(op),), lambda row: tuple(row.fill_in(a) for a in args))


def options(row: Row, **extra: Any) -> CreateMachineOptions:
    return CreateMachineOptions(name=row.new_name, ready_wait_ms=0, **extra)


async def open_shell(row: Row) -> None:
    row.resource = await row.machine().open_shell()


async def write_until_stalled(row: Row, op: str, write: Callable[[], Awaitable[Any]]) -> None:
    """Writes until a write is left waiting for room, in `row.waiting`. A write slow while the
    others' rows run is not yet one that waits for room: that is one still waiting once the
    machine has seen the stream of its `op` call use its window up."""
    assert row.log is not None
    deadline = time.monotonic() + REACH
    while True:
        pending = await until_one_waits(write)
        while not pending.done():
            if any(e["op"] == op and e["notes"].get("stalled") for e in row.log.of(row, row.round_started)):
                row.waiting.append(pending)
                return
            assert time.monotonic() < deadline, f"{row.case.id}: the stream never filled"
            await asyncio.sleep(POLL)
        pending.result()


async def shell_input_full(row: Row) -> None:
    """A shell whose input lane is full: its last write is left waiting for room."""
    await open_shell(row)
    await write_until_stalled(row, "shell", lambda: row.resource.write(b"x" * CHUNK))


async def shell_control_full(row: Row) -> None:
    """A shell whose input is all on its way, held by the stream's flow control, and whose
    control lane is full: its last resize is left waiting for room."""
    await open_shell(row)
    await row.resource.write(b"x" * (3 << 20))  # past the window and the 1 MiB in flight
    row.waiting.append(await until_one_waits(lambda: row.resource.resize(100, 30)))


ECHO_PORT, QUIET_PORT = 7, 17  # the guest's echo; one answer, then it reads on, sending nothing


async def connect_port(row: Row, port: int = ECHO_PORT) -> None:
    row.resource = await row.machine().connect_port(port)


async def port_write_waiting(row: Row) -> None:
    """A byte stream whose last write is left waiting for room, and whose output is read as
    it comes: handed out, it is no reader that the close drops, ending the call. Its far end
    sends nothing back, so the window fills at the pace of the writes, not of an echo that a
    busy loop reads."""
    await connect_port(row, QUIET_PORT)
    row.waiting.append(asyncio.ensure_future(read_on(row.resource.output())))
    await write_until_stalled(row, "port_forward", lambda: row.resource.write(b"x" * (1 << 20)))


async def read_on(output: Any) -> None:
    async for _ in output:
        pass


async def owned_machine(row: Row) -> None:
    row.resource = await row.client.machines().create(options(row))


EXEC = (Step("vm.connect_token"), Step("exec"))
SHELL = (Step("vm.shell"), Step("vm.connect_token"), Step("shell"))
SWITCH = (Step("vm.get"), Step("ingest"), Step("vm.switch"))

FORMS: list[Form] = [
    unary("Client.me", "me"),
    unary("Keys.create", "billing.create_token", "key"),
    unary("Keys.list", "billing.list_tokens"),
    unary("Keys.get", "billing.list_tokens", NO_SUCH_ID),
    unary("Keys.update", "billing.update_token", NO_SUCH_ID),
    unary("Keys.revoke", "billing.revoke_token", NO_SUCH_ID),
    unary("Keys.current", "billing.get_token"),
    unary("Machines.list", "vm.list"),
    unary("Machines.metrics", "vm.list_metrics"),
    unary("Machines.local_endpoints", "vm.list_local_endpoints"),
    unary("Machine.list", "vm.list"),
    unary("Machine.delete", "vm.delete"),
    unary("Machine.start", "vm.start"),
    unary("Machine.stop", "vm.stop"),
    unary("Machine.restart", "vm.restart"),
    unary("Machine.rename", "vm.rename", "renamed"),
    unary("Machine.info", "vm.get"),
    unary("Machine.is_ready", "vm.system_ready"),
    unary("Machine.wait_ready", "vm.system_ready"),
    unary("Machine.metrics", "vm.metrics"),
    unary("Machine.runtime_status", "vm.runtime_status"),
    unary("Machine.startup_info", "vm.startup_info"),
    unary("Machine.snapshot", "vm.snapshot"),
    unary("Machine.wait_snapshot_ready", "vm.vcs.list_snapshots", NO_SUCH_ID),
    unary("Machine.reload", "vm.reload"),
    unary("Machine.sysrq", "vm.sysrq", "s"),
    unary("Machine.set_internet", "vm.set_internet"),
    unary("Machine.apply_groups", "vm.apply_groups", ["backend"]),
    unary("Machine.reconfigure_network", "vm.reconfigure_network"),
    unary("Machine.logs", "vm.logs"),
    unary("Machine.spawn", "vm.spawn", ["true"]),
    unary("Machine.read_file", "vm.fs.read_bytes", "/f"),
    unary("Machine.write_file", "vm.fs.write_bytes", "/f", "text"),
    unary("Machine.list_dir", "vm.fs.list", "/"),
    unary("Machine.read_bytes", "vm.fs.read_bytes", "/f"),
    unary("Machine.read_all_bytes", "vm.fs.read_bytes", "/f"),
    unary("Machine.write_all_bytes", "vm.fs.write_bytes", "/f", b"bytes"),
    unary("Machine.read_file_stream", "vm.fs.read_stream", "/f"),
    unary("MachineSecrets.list", "vm.secrets.list"),
    unary("MachineSecrets.set", "vm.secrets.set", "KEY", "value"),
    unary("MachineSecrets.delete", "vm.secrets.delete", "KEY"),
    unary("Snapshots.list", "vm.vcs.list_snapshots", MACHINE_ID),
    unary("Usage.summary", "billing.status"),
    unary("Usage.status", "billing.status"),
    unary("Usage.events", "billing.usage_events", NO_SUCH_ID),
    unary("Usage.report", "billing.usage_summary"),
    unary("Usage.checkout", "billing.create_checkout", 1_000_000),
    unary("Secrets.set", "secret.set", "KEY", "value"),
    unary("Secrets.list", "secret.list"),
    unary("Secrets.delete", "secret.delete", "KEY"),
    unary("Groups.create", "group.create", "fresh"),
    unary("Groups.delete", "group.delete", "backend"),
    unary("Groups.list", "group.list"),
    unary("Groups.add_member", "group.add_member", "backend", MACHINE_NAME),
    unary("Groups.remove_member", "group.remove_member", "backend", MACHINE_NAME),
    unary("Groups.list_members", "group.list_members", "backend"),
    unary("Previews.create", "preview.create"),
    unary("Previews.list", "preview.list"),
    unary("Previews.get", "preview.get", NO_SUCH_ID),
    unary("Previews.stop", "preview.stop", NO_SUCH_ID),
    unary("Previews.promote", "preview.promote", NO_SUCH_ID),
    unary("Volumes.get", "volume.get", NO_SUCH_ID),
    unary("Volumes.list", "volume.list"),
    unary("Volumes.list_snapshots", "volume.list_snapshots", NO_SUCH_ID),
    unary("Observability.traces", "observability.search_traces", NO_SUCH_ID),
    unary("Observability.trace", "observability.trace_span_tree", NO_SUCH_ID),
    unary("Observability.logs", "observability.query_logs", NO_SUCH_ID),
    unary("Migrations.start", "vm.vcs.migrate", MACHINE_ID),
    unary("Migrations.get", "vm.vcs.get_migration", MACHINE_ID),
    unary("Migrations.cancel", "vm.vcs.cancel_migration", MACHINE_ID, NO_SUCH_ID),
    unary("Regions.list", "region.list"),
    unary("Templates.list", "template.list"),
    unary("Templates.remove", "template.remove", PINNED),
    unary("Templates.warm", "template.set_warm", PINNED),
    unary("Templates.unwarm", "template.set_warm", PINNED),
    unary("Ci.github_runner_token", "ci.github_token", "oidc-acme-web"),
    # A name is looked up, then the machine it names.
    Form("Machines.get", (Step("vm.get_by_name"), Step("vm.get")), lambda row: (row.vm_name,)),
    Form("Machine.attach", (Step("vm.get_by_name"), Step("vm.get")), lambda row: (row.vm_name,)),
    # Creates and restores read on to the reply of the call that makes the machine; a
    # stream's create gives a template build up where it waits.
    Form("Machines.create", (kept("vm.build_commit"),), lambda row: (options(row),)),
    Form("Machines.create", (kept("template.create"), Step("vm.system_ready")),
         lambda row: (options(row, template=PINNED),), label="flake"),
    Form("Machines.create_stream", (kept("vm.build_commit"),), lambda row: (options(row),)),
    Form("Machines.create_stream", (Step("template.create"), Step("vm.system_ready")),
         lambda row: (options(row, template=PINNED),), label="flake"),
    Form("Machine.template", (kept("vm.build_commit"),), lambda row: ("base:v2", options(row))),
    Form("Machine.nixos", (kept("vm.build_commit"),), lambda row: (options(row),)),
    Form("Snapshots.restore", (kept("vm.vcs.restore"),), lambda row: (NO_SUCH_ID,)),
    Form("Machine.start_streaming", (runs_on("vm.start"),)),
    Form("Snapshots.restore_streaming", (runs_on("vm.vcs.restore"),), lambda row: (NO_SUCH_ID,)),
    # An owned handle deletes its machine when closed.
    Form("Machine.close", (Step("vm.delete"),), setup=owned_machine, build=False),
    Form("Machine.__aexit__", (Step("vm.delete"),), lambda row: (None, None, None), setup=owned_machine,
         build=False),
    Form("Machine.watch", (held_open("streaming.subscribe_vm_status"),)),
    Form("Machine.tail_logs", (held_open("vm.logs_stream"),)),
    Form("Machine.tail_logs_bytes", (held_open("vm.logs_stream"),)),
    # Through the machine's agent: a capability, then the agent's stream; the sessions and
    # forwards first ask the platform for their plan.
    Form("Machine.exec", EXEC, lambda row: (["true"],)),
    Form("Machine.exec_checked", EXEC, lambda row: (["true"],)),
    Form("Machine.shell", EXEC, lambda row: ("true",)),
    Form("Machine.shell_checked", EXEC, lambda row: ("true",)),
    Form("Machine.exec_stream", EXEC, lambda row: (["true"],)),
    Form("Machine.open_shell", SHELL),
    Form("Machine.attach_shell", SHELL, lambda row: (0,)),
    Form("Machine.list_shells", SHELL),
    Form("Machine.open_console", SHELL),
    Form("Machine.connect_port", (Step("vm.port_forward"), Step("vm.connect_token"), Step("port_forward")),
         lambda row: (7,)),
    # A local forward makes no call until a connection arrives: its one wait is the build.
    Form("Machine.forward_port", (), lambda row: (7, row.port), listens=True),
    Form("Machine.connect_udp_port", (Step("vm.udp_port_forward"), Step("vm.connect_token"),
                                      Step("udp_port_forward")), lambda row: (7,)),
    # The machine's record, the upload of the source tree, the switch.
    Form("Machine.switch", SWITCH, lambda row: (str(row.payloads.small), "web")),
    Form("Machine.switch_stream", SWITCH, lambda row: (str(row.payloads.small), "web")),
    # Writes into a stream that takes no more data. A session or a byte stream is dropped
    # with its write, as a caller that gives up on it would.
    Form("ByteStream.write", (), lambda row: (b"x" * (1 << 20),), setup=connect_port, build=False,
         stall="port_forward", repeat=True),
    Form("ShellSession.write", (), lambda row: (b"x" * CHUNK,), setup=open_shell, build=False,
         stall="shell", repeat=True),
    Form("ShellSession.write_text", (), lambda row: ("x" * CHUNK,), setup=open_shell, build=False,
         stall="shell", repeat=True),
    Form("ShellSession.resize", (), lambda row: (100, 30), setup=shell_input_full, build=False,
         stall="shell", repeat=True),
    # A close waits behind the writes already accepted: a shell's, behind its input, then for
    # room for its request; a byte stream's, behind the write that holds its writer.
    Form("ShellSession.close", (), setup=shell_input_full, build=False, stall="shell"),
    Form("ShellSession.__aexit__", (), lambda row: (None, None, None), setup=shell_input_full, build=False,
         stall="shell"),
    Form("ShellSession.close", (), setup=shell_control_full, build=False, stall="shell", label="control"),
    Form("ShellSession.__aexit__", (), lambda row: (None, None, None), setup=shell_control_full, build=False,
         stall="shell", label="control"),
    Form("ByteStream.close", (), setup=port_write_waiting, build=False, stall="port_forward"),
    Form("ByteStream.__aexit__", (), lambda row: (None, None, None), setup=port_write_waiting, build=False,
         stall="port_forward"),
    Form("Machine.write_all_bytes", (Step("vm.fs.write_bytes"),), lambda row: ("/f", row.payloads.data),
         build=False, stall="vm.fs.write_bytes"),
    Form("Machine.write_file", (Step("vm.fs.write_bytes"),), lambda row: ("/f", row.payloads.text),
         build=False, stall="vm.fs.write_bytes"),
    Form("Machine.switch", SWITCH[:2], lambda row: (str(row.payloads.big), "web"), build=False,
         stall="ingest"),
    Form("Machine.switch_stream", SWITCH[:2], lambda row: (str(row.payloads.big), "web"), build=False,
         stall="ingest"),
    # Inputs whose end is written while their tail waits for room: given up, they are reset all
    # the same, what is held dropped.
    Form("Machine.write_all_bytes", (Step("vm.fs.write_bytes"),), lambda row: ("/f", row.payloads.tail_data),
         build=False, stall="vm.fs.write_bytes", label="tail", stalled_for=END_WRITTEN_BY),
    Form("Machine.switch", SWITCH[:2], lambda row: (str(row.payloads.switch_tail), "web"), build=False,
         stall="ingest", label="tail", stalled_for=END_WRITTEN_BY),
    Form("Machine.switch_stream", SWITCH[:2], lambda row: (str(row.payloads.stream_tail), "web"), build=False,
         stall="ingest", label="tail", stalled_for=END_WRITTEN_BY),
]

# The calls that fill a session for a "full" row, by the op the platform holds: the first one
# the row's method does not call itself.
FILLERS: dict[str, Callable[[Any], Awaitable[Any]]] = {
    "billing.status": lambda client: client.usage().status(),
    "region.list": lambda client: client.regions().list(),
}


def filler_of(form: Form) -> str:
    return next(op for op in FILLERS if op not in {s.op for s in form.steps})


def has_full_row(form: Form) -> bool:
    """Whether a row can give the method up behind a full session: its first call goes out on
    the row's client (a static method's client is its own, made at the call) and is the
    method's own (not of an operation that runs on once the method has handed out its stream)."""
    return (form.stall is None and form.method not in STATIC
            and bool(form.steps) and bool(form.steps[0].holds))


# Methods without a row, and why.
REASONS = {
    **{f"{cls}.__aenter__": "no wait of its own: resolves to the object itself"
       for cls in ("Machine", "ShellSession", "ByteStream", "UdpForward", "PortForward")},
    "PortForward.close": "settles locally: stops listening, aborts its tunnels (a dial under way "
                         "included) and waits for their tasks to end",
    "PortForward.__aexit__": "settles locally, as PortForward.close",
    "UdpForward.close": "settles locally: waits out a send in progress (see UdpForward.send), then "
                        "lets the forward's lanes go",
    "UdpForward.__aexit__": "settles locally, as UdpForward.close",
    "UdpForward.send": "waits only behind an earlier send and for room on its lane, which datagrams "
                       "empty without stream credit: nothing the simulator can hold",
}


@dataclass(frozen=True)
class Wait:
    kind: str  # "build", "open", "reply", "session", "stall", "full"
    step: int | None = None  # the index of the step it holds

    def label(self, form: Form) -> str:
        return self.kind if self.step is None else f"{form.steps[self.step].op}@{self.kind}"


@dataclass(frozen=True)
class Case:
    form: Form
    wait: Wait

    @property
    def id(self) -> str:
        label = f"[{self.form.label}]" if self.form.label else ""
        return f"{self.form.method}{label}-{self.wait.label(self.form)}"

    @property
    def held(self) -> Step | None:
        """The call whose stream the wait holds; for a stall, the stalled call, which the
        setup opened when the method opens none."""
        if self.wait.step is not None:
            return self.form.steps[self.wait.step]
        if self.wait.kind == "stall":
            return Step(self.form.stall or "")
        return None

    def calls(self) -> list[str]:
        """The calls the row makes once called, in order: those up to its wait."""
        if self.wait.step is None:
            return []
        return [s.op for s in self.form.steps[:self.wait.step + 1]]

    def faults(self) -> dict[str, tuple[str, ...]]:
        if self.wait.kind in ("open", "reply"):
            return {self.form.steps[self.wait.step].op: ("hold", self.wait.kind)}
        if self.wait.kind == "stall":
            return {self.form.stall: ("stall",)}
        if self.wait.kind == "full":
            return {filler_of(self.form): ("hold", "reply")}
        return {}

    def passes(self) -> set[str]:
        """The calls the row needs answered as the simulator answers them."""
        if self.wait.kind in ("build", "full"):
            return set()
        upto = self.wait.step if self.wait.step is not None else len(self.form.steps)
        answered = {s.op for s in self.form.steps[:upto]}
        if self.wait.kind == "session":
            answered.add(self.form.steps[self.wait.step].op)
        return answered - set(self.faults())


def cases() -> Iterator[Case]:
    for form in FORMS:
        if form.stall is not None:
            step = next((i for i, s in enumerate(form.steps) if s.op == form.stall), None)
            yield Case(form, Wait("stall", step))
            continue
        if form.build:
            yield Case(form, Wait("build"))
        for i, step in enumerate(form.steps):
            for kind in step.holds:
                yield Case(form, Wait(kind, i))
        if has_full_row(form):
            yield Case(form, Wait("full"))


CASES = list(cases())


# ---- a row as it runs ----

@dataclass
class Payloads:
    small: Path  # a flake of a few bytes
    big: Path  # a flake with BIG random bytes in it
    data: bytes  # BIG random bytes
    text: str  # BIG characters of random text
    # TAIL random bytes, and flakes with TAIL random bytes in them, one for each method that
    # sends them: the store keeps every body it gets, and another upload of them would not stall.
    tail_data: bytes
    switch_tail: Path
    stream_tail: Path


class Pipe:
    """A CA file that is a named pipe: the transport build waits, reading it, until it gets
    the certificates."""

    def __init__(self, path: Path, pem: bytes):
        os.mkfifo(path)
        self.path = path
        self.pem = pem
        self._fd: int | None = None

    def opened(self) -> bool:
        """Whether the build has begun: a reader has the pipe open."""
        if self._fd is None:
            try:
                self._fd = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as exc:
                if exc.errno != errno.ENXIO:
                    raise
        return self._fd is not None

    def fill(self) -> None:
        """Hands a reader that has the pipe open the certificates, then the end of the file."""
        if self.opened():
            fd, self._fd = self._fd, None
            try:
                os.write(fd, self.pem)
            finally:
                os.close(fd)


@dataclass
class Row:
    """A case as it runs: its client, its machine, what its setup made."""

    case: Case
    client: Any
    token: str
    ca_file: str
    base_url: str
    payloads: Payloads
    vm_id: str = NO_SUCH_ID
    vm_name: str = "web"
    new_name: str = "fresh"  # for a machine the row makes
    pipe: Pipe | None = None  # the CA file of a build row
    port: int = 0  # the local port of a row whose method binds one
    bound: bool = False  # that port was seen listening after the give-up
    log: Log | None = None  # the simulator's, for a setup that waits on what it sees
    resource: Any = None  # what the setup opened
    waiting: list[asyncio.Future[Any]] = field(default_factory=list)  # what the setup left waiting
    round_started: float = 0.0
    started: float = 0.0
    given_up: float | None = None
    error: str | None = None

    def machine(self) -> Any:
        return self.client.machines().connect(self.vm_id)

    def fill_in(self, value: Any) -> Any:
        if isinstance(value, str):
            return {MACHINE_ID: self.vm_id, MACHINE_NAME: self.vm_name}.get(value, value)
        return value

    def call(self) -> Awaitable[Any]:
        form = self.case.form
        cls, name = form.method.split(".")
        args = form.args(self)
        if form.method in STATIC:
            # Its client is built from the environment at the call.
            with environ(ZE_TOKEN=self.token, ZE_SERVER=self.base_url, ZE_TLS_CA_FILE=self.ca_file):
                return getattr(getattr(_ze_sdk, cls), name)(*args)
        if cls in ("ShellSession", "ByteStream") or (cls == "Machine" and self.resource is not None):
            target = self.resource
        elif cls == "Client":
            target = self.client
        elif cls == "Machine":
            target = self.machine()
        elif cls == "MachineSecrets":
            target = self.machine().secrets()
        elif cls == "Migrations":
            target = self.client.machines().migrations()
        else:
            target = getattr(self.client, cls[0].lower() + cls[1:])()
        return getattr(target, name)(*args)

    def keys(self) -> tuple[tuple[str, str], ...]:
        """Whose its calls are (see `owner`)."""
        return ("platform", f"Bearer {self.token}"), ("agent", str(uuid.UUID(self.vm_id)))


class Log:
    """The simulator's log as it grows, by whose the calls are, with when each call was first
    seen let go: stopped or reset by the client."""

    def __init__(self, sim: Any):
        self.sim = sim
        self.collect = False  # something was dropped: a collection lets go what cycles hold
        self.clear()

    def clear(self) -> None:
        """Forgets the calls so far, as the simulator's reset does."""
        self.owned: dict[tuple[str, str], list[dict[str, Any]]] = {}
        self.let_go_at: dict[int, float] = {}
        self.reset_at: dict[int, float] = {}

    def poll(self) -> None:
        now = time.monotonic()
        owned: dict[tuple[str, str], list[dict[str, Any]]] = {}
        for entry in self.sim.log(fields=LOG_FIELDS):
            seq, notes = entry["seq"], entry["notes"]
            owned.setdefault(owner(entry), []).append(entry)
            if "client_reset" in notes:
                self.reset_at.setdefault(seq, now)
            if notes.get("client_stopped") is True or "client_reset" in notes:
                self.let_go_at.setdefault(seq, now)
        self.owned = owned

    async def follow(self) -> None:
        while True:
            if self.collect:
                self.collect = False
                gc.collect()
            self.poll()
            await asyncio.sleep(POLL)

    def of(self, row: Row, since: float) -> list[dict[str, Any]]:
        """The row's calls that arrived from `since` on (CLOCK_MONOTONIC), in order."""
        return sorted((e for key in row.keys() for e in self.owned.get(key, ()) if e["t"] >= since),
                      key=lambda e: e["seq"])


def owner(entry: dict[str, Any]) -> tuple[str, str]:
    """Whose a call is: the credential at the platform, the machine at the agent."""
    if entry["endpoint"] == "agent":
        vm = (entry["request"] or {}).get("vm_id")
        return "agent", str(uuid.UUID(str(vm))) if vm is not None else ""
    return "platform", header(entry, "authorization") or ""


async def fill(row: Row, log: Log) -> None:
    """Fills the row's session with calls the platform holds: its method's first call then
    waits for a stream. They are given up with the method. A filler that ended (a slow
    platform's open reply timed out) is made anew, and the session counts as full once as
    many fillers as it has streams are held at once."""
    op = filler_of(row.case.form)
    deadline = time.monotonic() + REACH
    while True:
        for ended in [f for f in row.waiting if f.done()]:
            ended.exception()
            row.waiting.remove(ended)
        row.waiting.extend(asyncio.ensure_future(FILLERS[op](row.client))
                           for _ in range(SESSION_STREAMS - len(row.waiting)))
        held = [e for e in log.of(row, row.round_started) if e["op"] == op and not e["notes"]]
        if len(held) == SESSION_STREAMS:
            return
        assert time.monotonic() < deadline, f"{row.case.id}: the session was not filled"
        await asyncio.sleep(POLL)


def reached(row: Row, log: Log) -> bool:
    if row.case.wait.kind == "build":
        return row.pipe is not None and row.pipe.opened()
    if row.case.wait.kind == "full":
        return True  # nothing to see: the call waits for a stream
    held = row.case.held
    assert held is not None
    if row.case.wait.kind == "stall":
        return any(e["op"] == held.op and e["notes"].get("stalled") for e in log.of(row, row.round_started))
    return any(e["op"] == held.op for e in log.of(row, row.started))


async def give_up(row: Row, log: Log) -> None:
    """Runs the method to its wait and gives it up there: notes when, or what went wrong."""
    loop = asyncio.get_running_loop()
    deadline = loop.time() + REACH
    row.started = time.monotonic()
    step: asyncio.Future[Any] = asyncio.ensure_future(row.call())
    stream = None
    progress = loop.time()
    first_reached: float | None = None
    while True:
        if step.done():
            failure = step.exception()
            if failure is not None:
                row.error = f"ended before its wait: {failure!r}"
                return
            value = step.result()
            if stream is None and hasattr(value, "__anext__"):
                stream = value
            if stream is not None:
                step = asyncio.ensure_future(stream.__anext__())
            elif row.case.form.repeat:
                step = asyncio.ensure_future(row.call())
            else:
                row.error = f"returned {value!r} before its wait"
                return
            progress = loop.time()
            continue
        if reached(row, log):
            if first_reached is None:
                first_reached = loop.time()
            if loop.time() - progress >= QUIET and loop.time() - first_reached >= row.case.form.stalled_for:
                break
        if loop.time() > deadline:
            step.cancel()
            row.error = "never reached its wait"
            return
        await asyncio.sleep(0.01)
    row.given_up = time.monotonic()
    step.cancel()
    # A full session's fillers go only once the method is given up, its stream dropped
    # and collected: they would otherwise make room for a method that still waits.
    fillers = row.case.wait.kind == "full"
    if not fillers:
        for waiting in row.waiting:
            waiting.cancel()
        row.waiting.clear()
    del stream
    log.collect = True
    # The runtime learns of a cancel from the future's done-callbacks, which run on the
    # loop's next turns: only then is the method given up. What the setup opened is dropped
    # after that, as a caller drops a session once it has given its write up.
    for _ in range(3):
        await asyncio.sleep(0)
    row.resource = None
    if fillers:
        gc.collect()
        await asyncio.sleep(POLL)
        for waiting in row.waiting:
            waiting.cancel()
        row.waiting.clear()
    if row.pipe is not None:
        row.pipe.fill()
    if row.case.form.listens:
        row.bound = listening(row.port, WATCH)


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


LIBC = ctypes.PyDLL(None)  # its calls keep the interpreter lock


def listening(port: int, within: float) -> bool:
    """Whether something listens on the loopback `port` before `within` seconds pass.

    The interpreter lock is kept throughout, connects included. A forward made for a caller
    who has gone is released on the runtime, and reports itself (a ResourceWarning) under that
    lock before it stops listening: it waits for the lock at least a switch interval (5 ms)
    while still listening, and the connects, a few microseconds each, see it."""
    address = struct.pack("=HH4s8x", socket.AF_INET, socket.htons(port), socket.inet_aton("127.0.0.1"))
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        fd = LIBC.socket(socket.AF_INET, socket.SOCK_STREAM, 0)
        assert fd >= 0
        connected = LIBC.connect(fd, address, len(address)) == 0
        LIBC.close(fd)
        if connected:
            return True
    return False


def judge(row: Row, log: Log) -> list[str]:
    """What the row did that a method given up must not do."""
    if row.error is not None:
        return [row.error]
    assert row.given_up is not None
    problems = []
    if row.bound:
        problems.append(f"bound local port {row.port} for a caller who has gone")
    made = log.of(row, row.started)
    if [e["op"] for e in made] != row.case.calls():
        told = [f"{e['op']} ({e['t'] - row.given_up:+.3f} s)" for e in made]
        problems.append(f"made the calls {told} (time from the give-up), not {row.case.calls()}")
    held = row.case.held
    if held is not None and not held.keeps:
        ends = [e for e in log.of(row, row.round_started) if e["op"] == held.op]
        # What a stalled stream still holds must be dropped: it is reset, not only stopped.
        let_go = log.reset_at if row.case.wait.kind == "stall" else log.let_go_at
        seen = let_go.get(ends[-1]["seq"]) if ends else None
        if seen is None:
            problems.append(f"kept its {held.op} stream")
        elif seen - row.given_up > LET_GO + POLL:
            problems.append(f"let its {held.op} stream go {seen - row.given_up:.2f} s after the give-up")
    return problems


# ---- rounds ----

def rounds(cases: list[Case]) -> list[tuple[dict[str, tuple[str, ...]], list[Case]]]:
    """The cases packed into rounds, first fit: in a round each call has one fault at most,
    no case needs answered a call that another holds or stalls, and at most FULL_ROWS rows
    fill their sessions."""
    packed: list[tuple[dict[str, tuple[str, ...]], set[str], list[Case]]] = []
    for case in cases:
        faults, passes = case.faults(), case.passes()
        full = case.wait.kind == "full"
        for round_faults, round_passes, members in packed:
            if (len(members) < ROUND_SIZE
                    and not (full and sum(m.wait.kind == "full" for m in members) >= FULL_ROWS)
                    and all(round_faults.get(op, fault) == fault for op, fault in faults.items())
                    and not passes & round_faults.keys() and not faults.keys() & round_passes):
                round_faults.update(faults)
                round_passes.update(passes)
                members.append(case)
                break
        else:
            packed.append((dict(faults), set(passes), [case]))
    return [(faults, members) for faults, _, members in packed]


async def settle(rows: list[Row], log: Log) -> None:
    """Waits out the rows' give-ups: a second past the last, for their streams to be let go
    and for any call that should not come."""
    ends = [r.given_up for r in rows if r.given_up is not None]
    until = max(ends, default=time.monotonic()) + LET_GO + 2 * POLL
    while time.monotonic() < until:
        await asyncio.sleep(POLL)
    log.poll()


async def own_machines(setup: Any, rows: list[Row], tag: str) -> None:
    """A machine for each row (its agent's calls name it)."""
    async def make(row: Row, index: int) -> None:
        row.vm_name, row.new_name = f"{tag}-{index}", f"{tag}-new-{index}"
        stream = await setup.machines().create_stream(CreateMachineOptions(name=row.vm_name, ready_wait_ms=0))
        frames = [frame async for frame in stream]
        assert frames[-1].machine_id, frames[-1]
        row.vm_id = frames[-1].machine_id

    await asyncio.gather(*(make(row, i) for i, row in enumerate(rows)))


async def run_table(sim: Any, cases: list[Case], scratch: Path) -> dict[str, list[str]]:
    rng = random.Random(7)
    payloads = Payloads(scratch / "small", scratch / "big", rng.randbytes(BIG), rng.randbytes(BIG // 2).hex(),
                        rng.randbytes(TAIL), scratch / "switch-tail", scratch / "stream-tail")
    for tree, content in ((payloads.small, b"{ }\n"), (payloads.big, rng.randbytes(BIG))):
        tree.mkdir()
        (tree / "flake.nix").write_text("{ outputs = _: { }; }\n")
        (tree / "content").write_bytes(content)
    for tree in (payloads.switch_tail, payloads.stream_tail):
        tree.mkdir()
        (tree / "flake.nix").write_text("{ outputs = _: { }; }\n")
        # The last file: no announcement waits behind the held bytes, so the end is written.
        (tree / "tail").write_bytes(rng.randbytes(TAIL))
    pem = Path(sim.ca_file).read_bytes()
    log = Log(sim)
    follower = asyncio.ensure_future(log.follow())
    setup = _ze_sdk.Client(token="sim-token", base_url=sim.base_url)
    results: dict[str, list[str]] = {}
    try:
        # A build row's client is its own, its CA file a pipe. Nothing of a build row may
        # reach the simulator, so they need no fault: they run first, all at once.
        rows = []
        for i, case in enumerate(c for c in cases if c.wait.kind == "build"):
            pipe = Pipe(scratch / f"ca-{i}.pem", pem)
            with environ(ZE_TLS_CA_FILE=str(pipe.path)):
                client = _ze_sdk.Client(token=f"build-{i}", base_url=sim.base_url)
            rows.append(Row(case, client, f"build-{i}", str(pipe.path), sim.base_url, payloads, pipe=pipe,
                            port=free_port() if case.form.listens else 0))
        await asyncio.gather(*(give_up(row, log) for row in rows))
        for row in rows:
            if row.pipe is not None:
                row.pipe.fill()  # a build begun after its row ended ends all the same
        await settle(rows, log)
        results.update({row.case.id: judge(row, log) for row in rows})

        clients = [_ze_sdk.Client(token=f"round-{i}", base_url=sim.base_url) for i in range(ROUND_SIZE)]
        # Their transports are built now, not in a round where a second is measured.
        await asyncio.gather(*(client.regions().list() for client in clients))
        for number, (faults, members) in enumerate(rounds([c for c in cases if c.wait.kind != "build"])):
            sim.reset()
            log.clear()
            rows = [Row(case, clients[i], f"round-{i}", sim.ca_file, sim.base_url, payloads,
                        log=log, round_started=time.monotonic()) for i, case in enumerate(members)]
            await own_machines(setup, rows, f"r{number}")
            for op, fault in faults.items():
                if fault == ("stall",):
                    sim.stall(op)
            await asyncio.gather(*(row.case.form.setup(row) for row in rows if row.case.form.setup))
            for op, fault in faults.items():
                if fault[0] == "hold":
                    sim.fault(op, {"kind": "hold", "stage": fault[1]})
            await asyncio.gather(*(fill(row, log) for row in rows if row.case.wait.kind == "full"))
            await asyncio.gather(*(give_up(row, log) for row in rows))
            await settle(rows, log)
            results.update({row.case.id: judge(row, log) for row in rows})
    finally:
        follower.cancel()
    return results


@contextlib.contextmanager
def environ(**values: str) -> Iterator[None]:
    saved = {k: os.environ.get(k) for k in values}
    os.environ.update(values)
    try:
        yield
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


@pytest.fixture(scope="module")
def given_up(request, sim, tmp_path_factory):
    """Every selected row of the table, run once: what each did wrong."""
    selected = selected_ids(request, "case")
    scratch = tmp_path_factory.mktemp("given-up")
    with table_environment(sim, scratch):
        yield asyncio.run(run_table(sim, [c for c in CASES if c.id in selected], scratch))


def test_every_async_method_has_rows_or_a_stated_reason():
    with_rows = {form.method for form in FORMS}
    assert sorted(ASYNC_METHODS - with_rows - REASONS.keys()) == [], "no row and no reason"
    assert sorted((with_rows | REASONS.keys()) - ASYNC_METHODS) == [], "not an async method"
    assert sorted(with_rows & REASONS.keys()) == [], "both rows and a reason"
    assert len({case.id for case in CASES}) == len(CASES)


@pytest.mark.parametrize("case", CASES, ids=lambda case: case.id)
def test_a_method_given_up_at_a_wait_stops_there(given_up, case):
    assert given_up[case.id] == []
