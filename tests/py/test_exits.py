"""The table of exits: programs that end while they hold something, each run in a process of
its own against the simulator, and what the platform and the machine hear of the exit.

A row is a program that sets something up, then ends in one of four ways: returning with
what it holds in a global ("global"), raising an exception nobody catches with it in the
raising frame ("exception"), Ctrl-C while it reads it in `async for`, with no handler
("ctrl-c"), or returning from the main thread while its event loop runs on a daemon thread
("daemon"). A row with nothing to read in `async for` takes its Ctrl-C in a plain wait; a row
that owes its peer takes none, since a Ctrl-C during the exit's wait is the user's word to stop
waiting (test_exit.py has that).

- Held, owing nothing: a call whose stream carries no input of the caller (or whose input is
  all acknowledged) owes nothing, so the exit lets it go at once: the program ends within
  NOTHING_OWED of its last line (or of the Ctrl-C), with no WARN event during the exit;
  every held call is let go (stopped, reset, or its session closed, as the platform or the
  machine sees it), and no call is opened once the exit began. Each with its far end quiet and
  with it sending all the time.
- Guards: a byte stream never written, a shell whose input and Close were acknowledged, a
  program whose calls all ended: the same bounds.
- Held, owing: what a closed byte stream accepted arrives whole before the program ends, and
  the far side's end is waited for (an echo's, after its bytes came back); a peer that
  withholds its credit holds the exit for the quiet bound (no acknowledgement for 2 s), and
  the WARN names the bytes; a far side that never ends costs the same bound, with no WARN,
  whether the output was held, taken and dropped, or never taken, and talk beside (a chatty
  log tail) does not stretch either bound.
- A shell kept after its close succeeded, its output never taken, counts as dropped at the
  exit: its input's end arrives, and its far side is heard out as a closed byte stream's is,
  whether it talks on (the quiet bound), ends a second later, or first writes more than the
  client buffers, which nothing reads (the exit follows the far side's end).

The rows run in phases, one for each way the simulator is set up (see PHASES): the quiet far
ends, the chatty ones, streams that flow, and one for each row kind that scripts a far side of
its own. In a phase two rows run at a time (one, where a row's time counts what its far side
sends), each on a lane of its own, a machine per lane, so that the agent's calls of a row are
told apart by machine and time, and the platform's by the row's own credential.
"""

from __future__ import annotations

import asyncio
import json
import keyword
import os
import re
import signal
import sys
import textwrap
import time
import uuid
from collections.abc import Awaitable, Callable, Iterator
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import pytest
from conftest import header, selected_ids, table_environment

import _ze_sdk
from _ze_sdk import CreateMachineOptions

NOTHING_OWED = 1.5  # how soon a program that owes nothing must end once told to (s)
QUIET_BOUND = (1.8, 6.0)  # where an exit cut by the quiet bound (2 s) must end (s)
READ_ON = 2.0  # how long a closed stream nobody reads waits for the far side's end after ours (s)
FAR_END_TO_EXIT = 1.0  # how soon a program that was owed a far side's end (an echo's, a shell's) ends after it (s)
PATIENCE = 2.5  # how long past its bound a row's program is waited for before it is killed (s)
REACH = 20.0  # the longest a row may take to set up what it holds (s)
SEEN = 1.0  # how long the simulator may take to log what the exit sent (s)
POLL = 0.02
LANES = 2  # rows run at once
FIELDS = ["seq", "t", "endpoint", "op", "headers", "request", "notes", "stream", "session"]

ECHO, ONCE, TALK = 7, 17, 16  # the guest's TCP services (sim/handlers/guest.py)
UDP_SILENT, UDP_TALK = 5, 6  # its UDP ones
FILE_PART, FILE_CHUNK = 2 << 20, 64 << 10  # what a file read gets before it is held: past the window (1 MiB)
OWED = 2 << 20  # what an owing row writes to the echo
TALKED = 100 << 10  # what a row writes to a service that talks (whole 256-byte blocks)
GIVEN_UP = 8 << 20  # a write that cannot all go while the port withholds its credit
NO_SUCH_ID = "01890a5d-ac96-774b-bcce-b302099a8057"
EXIT_WARN = "exiting with data its peers have not acknowledged"
LOST_TO_A_CLOSED_LOOP = "RuntimeError: Event loop is closed"
WAYS = ("global", "exception", "ctrl-c", "daemon")


# ---- the program ----

PROGRAM = r'''
import asyncio, atexit, json, os, queue, sys, threading, time, traceback


def report():
    # Registered before the runtime's exit hook, so it runs after it: the events of the exit.
    print("events", json.dumps(_ze_sdk._warn_events()), flush=True)


atexit.register(report)

import _ze_sdk

_ze_sdk._warn_events()  # keeps the WARN and ERROR events from now on
env = os.environ
ROW, WAY, PORT = env["ROW"], env["WAY"], int(env.get("PORT", "0"))
client = _ze_sdk.Client(token=env["TOKEN"], base_url=env["SIM_URL"])
machine = client.machines().connect(env["VM"])
kept = []  # what a row returning with it in a global holds
lines = queue.SimpleQueue()  # the test's lines, as they come


def read_lines():
    for line in sys.stdin:
        lines.put(line.strip())


threading.Thread(target=read_lines, daemon=True).start()


async def told(what="wait"):
    """Says `what` and waits for the test's answer."""
    print(what, flush=True)
    while lines.empty():
        await asyncio.sleep(0.01)
    lines.get()


def first_read(stream):
    """The stream's first read, started: the call it makes is under way."""
    return asyncio.ensure_future(stream.__anext__())


async def read_on(stream, first=None):
    if first is not None:
        await first
    async for _ in stream:
        pass


async def log_tail():
    tail = await machine.tail_logs("workload")
    first = first_read(tail)
    return (tail, first), lambda: read_on(tail, first)


async def watch():
    stream = await machine.watch()
    first = first_read(stream)
    return (stream, first), lambda: read_on(stream, first)


async def exec_stream():
    stream = await machine.exec_stream(["tail", "-f", "/var/log/app"])
    first = first_read(stream)
    return (stream, first), lambda: read_on(stream, first)


async def file_read():
    stream = await machine.read_file_stream("/srv/big")
    await stream.__anext__()  # mid-file: the rest waits for the client to read on
    return stream, lambda: read_on(stream)


async def start_streaming():
    stream = await machine.start_streaming()
    first = first_read(stream)
    return (stream, first), lambda: read_on(stream, first)


async def restore_streaming():
    stream = await client.snapshots().restore_streaming(env["SNAPSHOT"])
    first = first_read(stream)
    return (stream, first), lambda: read_on(stream, first)


async def switch_stream():
    stream = await machine.switch_stream(env["TREE"], "web")
    first = first_read(stream)  # the switch runs from the first read on
    return (stream, first), lambda: read_on(stream, first)


async def create_given_up():
    create = asyncio.ensure_future(client.machines().create(
        _ze_sdk.CreateMachineOptions(name="made-" + env["TOKEN"][-8:], ready_wait_ms=0)))
    await told()  # the platform has the create
    create.cancel()  # it reads on to its reply, to name the machine
    for _ in range(3):
        await asyncio.sleep(0)
    return create, None


async def udp_forward():
    forward = await machine.connect_udp_port(PORT)
    await forward.send(b"ping")
    return forward, lambda: read_on(forward.datagrams())


async def write_given_up():
    stream = await machine.connect_port(PORT)
    write = asyncio.ensure_future(stream.write(b"w" * {given_up}))
    await told()  # the port has stopped taking data: the write waits for room
    write.cancel()
    for _ in range(3):  # the give-up reaches the runtime
        await asyncio.sleep(0)
    await told()  # the port reads again, and has all that the pipe took
    return stream, lambda: read_on(stream.output())


async def call_pending():
    # An awaitable nobody awaits: asyncio.run does not cancel it on its way out.
    return client.regions().list(), None


async def never_written():
    stream = await machine.connect_port(PORT)
    return stream, lambda: read_on(stream.output())


async def shell_closed():
    shell = await machine.open_shell()
    await shell.write(b"echo kept\n")
    await shell.close()
    await told()  # the machine has the input and the Close
    return shell, lambda: read_on(shell.output())


async def shell_kept_closed():
    shell = await machine.open_shell()
    await shell.write(b"echo kept\n")
    await shell.close()  # its output never taken
    return shell, None


async def nothing_held():
    await client.me()
    return None, None


async def calls_ended():
    await client.me()
    await machine.exec(["true"])  # (its output would go to our stdout)
    async for _ in await machine.exec_stream(["echo", "done"]):
        pass
    stream = await machine.connect_port(PORT)
    output = stream.output()
    await stream.write(b"e" * 100_000)
    await stream.close()
    async for _ in output:
        pass
    return None, None


async def written_and_closed():
    held = []
    if env.get("TAIL"):
        # A log tail held beside, its machine talking all the time.
        tail = await machine.tail_logs("workload")
        held += [tail, first_read(tail)]
    stream = await machine.connect_port(PORT)
    # The output taken and held unread, taken and dropped at once, or never taken: the close
    # releases it.
    output = env.get("OUTPUT", "never")
    held += [stream, stream.output()] if output == "held" else [stream]
    if output == "dropped":
        stream.output()
    data = bytes(range(256)) * (int(env["SIZE"]) // 256)
    for at in range(0, len(data), 1 << 18):
        await stream.write(data[at:at + (1 << 18)])
    await stream.close()
    return held, None


class RowEnds(Exception):
    pass


async def read_or_wait(reading):
    """Reads what the row holds, if anything; then waits for good."""
    if reading is not None:
        await reading()
    await asyncio.Event().wait()


async def main(ready=None):
    held, reading = await globals()[ROW]()
    _ze_sdk._warn_events()  # those of the set-up are not the exit's
    if ready is not None:  # the main thread ends the program
        ready.set()
        await read_or_wait(reading)
    if WAY == "ctrl-c":
        print("ready", flush=True)  # read in the same turn as the reading starts
        await read_or_wait(reading)
    if not env.get("AT_ONCE"):
        await told("ready")
    if WAY == "exception":
        print("exit", time.monotonic(), flush=True)
        raise RowEnds("the program ends here")
    kept.append(held)


if WAY == "daemon":
    ready = threading.Event()

    def run_loop():
        try:
            asyncio.run(main(ready))
        except BaseException:
            traceback.print_exc()
            if not ready.is_set():  # the set-up failed: nothing will end the program
                os._exit(3)

    threading.Thread(target=run_loop, daemon=True).start()
    ready.wait()
    if not env.get("AT_ONCE"):
        print("ready", flush=True)
        lines.get()
    print("exit", time.monotonic(), flush=True)
else:
    asyncio.run(main())
    print("exit", time.monotonic(), flush=True)
'''.replace("{given_up}", str(GIVEN_UP))


# ---- the simulator's side ----

class Log:
    """The simulator's log, and whose each call is: a row's credential at the platform, a
    lane's machine at the agent."""

    def __init__(self, sim: Any):
        self.sim = sim

    def read(self, op: str | None) -> list[dict[str, Any]]:
        command: dict[str, Any] = {"cmd": "log", "fields": FIELDS}
        if op is not None:
            command["op"] = op
        return self.sim.control(command)["log"]

    async def of(self, run: Run, op: str | None = None) -> list[dict[str, Any]]:
        """The calls of `run` (only those of `op` when given), in order."""
        entries = await asyncio.to_thread(self.read, op)
        return [e for e in entries if run.owns(e)]

    async def until(self, run: Run, op: str, check: Callable[[list[dict[str, Any]]], bool], what: str,
                    timeout: float = REACH) -> list[dict[str, Any]]:
        """The calls of `run` of `op` once `check` holds for them."""
        deadline = time.monotonic() + timeout
        while True:
            calls = of_op(await self.of(run, op), op)
            if check(calls):
                return calls
            if time.monotonic() > deadline:
                raise Unreached(what)
            await asyncio.sleep(POLL)


class Unreached(Exception):
    pass


def of_op(calls: list[dict[str, Any]], op: str) -> list[dict[str, Any]]:
    return [e for e in calls if e["op"] == op and (e["request"] or {}).get("mode") != "List"]


def let_go(entry: dict[str, Any]) -> bool:
    """Whether the client has let the call go: stopped or reset its stream, ended both its
    halves, or closed its session."""
    stream, notes = entry["stream"], entry["notes"]
    return ("stop_at" in stream or "reset_at" in stream or "client_reset" in notes
            or notes.get("client_stopped") is True or {"end_sent_at", "fin_at"} <= stream.keys()
            or "ended_at" in entry["session"])


# ---- the rows ----

@dataclass(frozen=True)
class Kind:
    """What a row's program sets up, and what the exit owes."""

    name: str  # the program's function
    held: tuple[str, ...]  # the calls it holds, which the exit must let go
    # "nothing", "delivered" (all arrives), "cut" (WARN), "unended" (no WARN), "heard out" (the
    # exit follows the far side's end)
    owes: str = "nothing"
    # Test-side steps, one for each `told()` of the set-up, and what must hold before the
    # program is told to end.
    steps: tuple[Callable[[Env, Run], Awaitable[None]], ...] = ()
    ports: dict[str, int] = field(default_factory=dict)  # the guest port, by far end
    extra: dict[str, str] = field(default_factory=dict)  # the program's environment
    at_once: bool = False  # ends right after its set-up, without waiting for the test
    reads: bool = True  # has something to read in `async for` at Ctrl-C (else a plain wait)
    scripts: dict[str, list[dict[str, Any]]] = field(default_factory=dict)  # its far side, by op
    within: float | None = None  # how soon its exit must end, when sooner than its owing says (s)
    alone: bool = False  # runs with no row beside it: its time counts what its far side sends

    def ways(self) -> tuple[str, ...]:
        return WAYS if self.owes == "nothing" else tuple(w for w in WAYS if w != "ctrl-c")


async def create_sent(env: Env, run: Run) -> None:
    await env.log.until(run, "vm.build_commit", bool, "the create never reached the platform")


async def port_stalled(env: Env, run: Run) -> None:
    await env.log.until(run, "port_forward", lambda calls: any(e["notes"].get("stalled") for e in calls),
                        "the write never filled the port's window")


async def port_reads_again(env: Env, run: Run) -> None:
    """Lets the port take data again, then waits until it has had all the pipe took: nothing
    more comes for a while."""
    (entry,) = of_op(await env.log.of(run, "port_forward"), "port_forward")
    await asyncio.to_thread(env.sim.credit, entry, False)
    seen, since = -1, time.monotonic()
    while time.monotonic() - since < 0.5:
        (entry,) = of_op(await env.log.of(run, "port_forward"), "port_forward")
        received = entry["notes"].get("received", 0)
        if received != seen:
            seen, since = received, time.monotonic()
        await asyncio.sleep(POLL)


async def shell_acknowledged(env: Env, run: Run) -> None:
    await env.log.until(run, "shell", lambda calls: any("close_at" in e["notes"] for e in calls),
                        "the machine never got the Close")


HELD = [
    Kind("log_tail", ("vm.logs_stream",)),
    Kind("watch", ("streaming.subscribe_vm_status",)),
    Kind("exec_stream", ("exec",)),
    Kind("file_read", ("vm.fs.read_stream",)),
    Kind("start_streaming", ("vm.start",)),
    Kind("restore_streaming", ("vm.vcs.restore",)),
    Kind("switch_stream", ("vm.switch",)),
    Kind("create_given_up", ("vm.build_commit",), steps=(create_sent,), reads=False),
    Kind("udp_forward", ("udp_port_forward",), ports={"quiet": UDP_SILENT, "chatty": UDP_TALK}),
    Kind("write_given_up", ("port_forward",), steps=(port_stalled, port_reads_again),
         ports={"quiet": ONCE, "chatty": TALK}),
    Kind("call_pending", ("region.list",), reads=False),
]
GUARDS = [
    Kind("never_written", ("port_forward",), ports={"-": TALK}),
    Kind("shell_closed", ("shell",), steps=(shell_acknowledged,)),
    Kind("nothing_held", (), reads=False),
]
CALLS_ENDED = Kind("calls_ended", (), ports={"-": ECHO}, reads=False)


def owing(label: str, owes: str, port: int, size: int, tail: bool, output: str = "never") -> Kind:
    extra = {"SIZE": str(size), "OUTPUT": output} | ({"TAIL": "1"} if tail else {})
    return Kind(f"written_and_closed[{label}]", ("port_forward",) + (("vm.logs_stream",) if tail else ()),
                owes=owes, ports={"-": port}, extra=extra, at_once=True, reads=False)


ATTACHED = {"reply": {"Attached": {"session": 1}}}
# What a shell's far side writes that nobody reads: past what the client buffers for it (its
# stream's window of 1 MiB and 32 chunks queued), so that the rest waits for the exit to read on.
UNREAD, UNREAD_CHUNK = 2 << 20, 16 << 10


def kept_closed(label: str, owes: str, far_side: list[dict[str, Any]], within: float | None = None) -> Kind:
    return Kind(f"shell_kept_closed[{label}]", ("shell",), owes=owes, scripts={"shell": [ATTACHED, *far_side]},
                at_once=True, reads=False, within=within, alone=within is not None)


# Each ends right after its close, in every way but Ctrl-C (see the module's docstring).
OWING = [
    owing("echo", "delivered", ECHO, OWED, tail=False),
    owing("echo, stalled", "cut", ECHO, OWED, tail=False),
    owing("echo, chatty tail beside", "delivered", ECHO, OWED, tail=True),
    owing("echo, stalled, chatty tail beside", "cut", ECHO, OWED, tail=True),
    owing("talks, never ends", "unended", TALK, TALKED, tail=False, output="held"),
    owing("talks, never ends, output never taken", "unended", TALK, TALKED, tail=False),
    owing("talks, never ends, output dropped", "unended", TALK, TALKED, tail=False, output="dropped"),
    kept_closed("talks on", "unended", [{"hold": None, "heartbeat": 0.02, "beat": None}]),
    kept_closed("ends 1 s later", "heard out", [{"silence": 1.0}, {"end": None}]),
    kept_closed("writes 2 MiB unread, then ends", "heard out",
                [{"bytes": "6b" * UNREAD_CHUNK}] * (UNREAD // UNREAD_CHUNK) + [{"end": None}], within=1.5),
]


@dataclass(frozen=True)
class Row:
    kind: Kind
    far: str  # "quiet", "chatty" (the far end sends all the time), or "-"
    way: str

    @property
    def id(self) -> str:
        far = "" if self.far == "-" else f"-{self.far}"
        way = self.way if self.kind.reads or not self.ctrl_c else "ctrl-c in a plain wait"
        return f"{self.kind.name}{far}-{way}"

    @property
    def phase(self) -> str:
        """Where it runs: a far end's own phase; where the echo flows, when all must arrive (or
        calls read it to their end); with the log tails talking, when the port withholds its
        credit beside one; a far side scripted for the row kind, in a phase of its own; else
        where the calls are held quietly."""
        if self.kind.scripts:
            return self.kind.name
        if self.far != "-":
            return self.far
        if self.kind.owes == "delivered" or self.kind is CALLS_ENDED:
            return "flowing"
        if self.kind.owes == "cut" and "TAIL" in self.kind.extra:
            return "chatty"
        return "quiet"

    @property
    def bound(self) -> tuple[float, float]:
        """When the exit must end (s): at the quiet bound when it cuts what is owed or waits for
        an end that never comes. When all that is owed arrives, once the far side has ended,
        which may take as long: the echo behind the machine's transport may still be at work
        when our end is acknowledged, and the wait for its end lasts READ_ON from there."""
        if self.kind.owes in ("cut", "unended"):
            return QUIET_BOUND
        if self.kind.within is not None:
            return 0.0, self.kind.within
        return 0.0, QUIET_BOUND[1] if self.kind.owes in ("delivered", "heard out") else NOTHING_OWED

    @property
    def ctrl_c(self) -> bool:
        return self.way == "ctrl-c"


def rows() -> Iterator[Row]:
    for kind in HELD:
        for far in ("quiet", "chatty"):
            for way in kind.ways():
                yield Row(kind, far, way)
    for kind in [*GUARDS, CALLS_ENDED, *OWING]:
        for way in kind.ways():
            yield Row(kind, "-", way)


ROWS = list(rows())


# ---- how the simulator is set up in each phase ----

def beats(item: Any | None, every: float = 0.02) -> list[dict[str, Any]]:
    """A script that holds the call and sends `item` (a trace event when None) every `every`
    seconds until the client lets it go."""
    return [{"hold": None, "heartbeat": every, "beat": item}]


LINE = "line of the workload\n".encode().hex()
HOLDS = ("vm.start", "vm.vcs.restore", "vm.switch", "vm.build_commit", "region.list")


def set_up_phase(sim: Any, phase: str, machines: list[str]) -> None:
    """The faults and scripts of a phase. Quiet: the calls held, the streams followed with
    nothing new, a file read held by flow control. Chatty: the same calls held while they send
    an item (or a trace event) every 20 ms. Both withhold the TCP ports' credit past their first
    window. Flowing: only the log tail talks."""
    if phase == "quiet":
        for op in HOLDS:
            sim.fault(op, {"kind": "hold"})
        sim.script("exec", [{"silence": None}])
        # A file larger than the stream's window: its first part, then nothing while the
        # client reads no more.
        sim.script("vm.fs.read_stream", [{"bytes": "66" * FILE_CHUNK}] * (FILE_PART // FILE_CHUNK)
                   + [{"silence": None}])
    if phase == "chatty":
        sim.script("vm.logs_stream", beats({"data": LINE}))
        status = {"vm_id": machines[0], "status": "Running", "timestamp": 1}
        sim.script("streaming.subscribe_vm_status", beats(status))
        sim.script("exec", beats({"stdout": "6869", "stderr": ""}))
        sim.script("vm.fs.read_stream", [{"bytes": "66" * FILE_CHUNK}, *beats(None)])
        sim.script("vm.start", beats({"AllocatingVm": {"node": "node-1", "region": "us-west-1"}}))
        sim.script("vm.vcs.restore", beats({"Forking": {"snapshot_id": NO_SUCH_ID}}))
        sim.script("vm.switch", beats({"Phase": {"phase": "Building"}}))
        sim.script("vm.build_commit", beats({"ResolvingImage": {"image": "base"}}))
        sim.script("region.list", beats(None))
    if phase in ("quiet", "chatty"):
        sim.stall("port_forward")
    if phase == "flowing":
        sim.script("vm.logs_stream", beats({"data": LINE}))
    for kind in OWING:
        if kind.name == phase:
            for op, steps in kind.scripts.items():
                sim.script(op, steps)


# ---- a row as it runs ----

@dataclass
class Env:
    sim: Any
    log: Log
    tree: Path


@dataclass
class Run:
    row: Row
    token: str
    vm_id: str
    started: float = 0.0

    def owns(self, entry: dict[str, Any]) -> bool:
        if entry["t"] < self.started:
            return False
        if entry["endpoint"] == "agent":
            vm = (entry["request"] or {}).get("vm_id")
            return vm is not None and str(uuid.UUID(str(vm))) == self.vm_id
        return header(entry, "authorization") == f"Bearer {self.token}"


async def run_row(row: Row, env: Env, vm_id: str) -> list[str]:
    run = Run(row, f"exit-{uuid.uuid4()}", vm_id, time.monotonic())
    kind = row.kind
    port = kind.ports.get(row.far, 0)
    program = await asyncio.create_subprocess_exec(
        sys.executable, "-c", CTRL_C + textwrap.dedent(PROGRAM), stdin=asyncio.subprocess.PIPE,
        stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE,
        env=dict(os.environ, ROW=kind.name.split("[")[0], WAY=row.way, PORT=str(port), TOKEN=run.token,
                 SIM_URL=env.sim.base_url, VM=vm_id, SNAPSHOT=NO_SUCH_ID, TREE=str(env.tree),
                 **kind.extra, **({"AT_ONCE": "1"} if kind.at_once else {})))
    assert program.stdin is not None and program.stdout is not None and program.stderr is not None
    stderr = asyncio.ensure_future(program.stderr.read())
    out: list[str] = []

    async def line() -> str:
        text = (await program.stdout.readline()).decode().strip()
        out.append(text)
        if not text:
            raise Unreached("the program ended before its exit")
        return text

    async def answer() -> None:
        program.stdin.write(b"go\n")
        await program.stdin.drain()

    problems: list[str] = []
    told = None
    try:
        for step in kind.steps:
            assert await asyncio.wait_for(line(), REACH) == "wait"
            await step(env, run)
            await answer()
        if not kind.at_once:
            assert await asyncio.wait_for(line(), REACH) == "ready"
            # What the row holds has reached the platform or the machine.
            for op in kind.held:
                await env.log.until(run, op, bool, f"no {op} call reached the simulator")
            told = time.monotonic()
            if row.ctrl_c:
                program.send_signal(signal.SIGINT)
            else:
                await answer()
        if not row.ctrl_c:
            word, at = (await asyncio.wait_for(line(), REACH if told is None else PATIENCE)).split()
            assert word == "exit", word
            told = float(at) if told is None else min(told, float(at))
        assert told is not None
        try:
            await asyncio.wait_for(program.wait(), told + row.bound[1] + PATIENCE - time.monotonic())
        except asyncio.TimeoutError:
            problems.append(f"the program had not ended {time.monotonic() - told:.1f} s after it was told to")
            program.kill()
            await program.wait()
        ended = time.monotonic()
    except (Unreached, AssertionError, asyncio.TimeoutError, ValueError) as exc:
        if program.returncode is None:
            program.kill()
        await program.wait()
        return [f"never reached its exit ({exc!r}; it said {out}): "
                f"{(await stderr).decode(errors='replace')[-1500:]}"]
    rest = (await program.stdout.read()).decode().splitlines()
    errors = (await stderr).decode(errors="replace")
    if problems:
        return problems + [f"it said {out + rest}; {errors[-600:]}"]
    problems += judge_exit(row, program.returncode, errors, ended - told)
    events = next((json.loads(r.split(" ", 1)[1]) for r in rest if r.startswith("events ")), None)
    if events is None:
        problems.append("the program reported no events at its exit")
        events = []
    problems += judge_events(row, events)
    problems += await judge_calls(row, env, run, told, ended)
    return problems


# Ctrl-C as a program run from a terminal has it: a runner started in the background (a
# shell's `&` job) ignores SIGINT, and so would every program it starts.
CTRL_C = "import signal; signal.signal(signal.SIGINT, signal.default_int_handler)\n"


EXCEPTION_LINE = re.compile(r"([A-Za-z_][\w.]*)(?::|$)")


def judge_exit(row: Row, code: int | None, errors: str, took: float) -> list[str]:
    problems = []
    want = {"global": 0, "daemon": 0, "exception": 1, "ctrl-c": -signal.SIGINT}[row.way]
    if code != want:
        problems.append(f"the program exited with {code}, not {want}")
    # The exceptions its tracebacks end in: only the row's own, or Ctrl-C's (through asyncio's
    # cancel of the main task). A read still waiting when the loop closed may yet be answered
    # before the exit lets its call go; the module reports that answer as lost, with the error
    # its delivery met, which is no fault of the exit.
    # An exception's line starts with its dotted name, then ": " or the line's end; a source
    # line of a traceback that another thread's write split from its indent does not.
    raised = {match[1] for line in errors.splitlines() if line != LOST_TO_A_CLOSED_LOOP
              and (match := EXCEPTION_LINE.match(line)) and not keyword.iskeyword(match[1])
              and match[1] != "Traceback"}
    if row.way == "exception" and raised != {"RowEnds"} \
            or row.way == "ctrl-c" and raised != {"KeyboardInterrupt", "asyncio.exceptions.CancelledError"} \
            or row.way in ("global", "daemon") and raised:
        problems.append(f"the program raised {sorted(raised)}: {errors[-1500:]}")
    low, high = row.bound
    if not low <= took <= high:
        problems.append(f"the program ended {took:.2f} s after it was told to, not within {low}-{high} s")
    return problems


def judge_events(row: Row, events: list[Any]) -> list[str]:
    """WARN and ERROR events of the exit: only the WARN of a wait cut by its bounds, naming
    the bytes it cut."""
    warned = [fields for _, message, fields in events if message == EXIT_WARN]
    others = [f"{message} {fields}" for _, message, fields in events if message != EXIT_WARN]
    problems = [f"the exit emitted {others}"] if others else []
    if row.kind.owes == "cut":
        if len(warned) != 1 or int(warned[0].get("unacknowledged_bytes", 0)) <= 0:
            problems.append(f"the exit warned {warned}, not once naming the bytes not acknowledged")
    elif warned:
        problems.append(f"the exit warned {warned}")
    return problems


async def judge_calls(row: Row, env: Env, run: Run, told: float, ended: float) -> list[str]:
    """What the platform and the machine heard: every held call let go, nothing opened once
    the exit began, and what an owing row wrote delivered or cut as it should be, the exit
    following the echo's end where all was delivered."""
    problems: list[str] = []
    deadline = time.monotonic() + SEEN
    while True:
        calls = await env.log.of(run)
        held = [e for op in row.kind.held for e in of_op(calls, op)]
        if all(let_go(e) for e in held) or time.monotonic() > deadline:
            break
        await asyncio.sleep(POLL)
    for entry in held:
        if not let_go(entry):
            problems.append(f"its {entry['op']} call was never let go")
    if row.far == "chatty" and row.kind.ports and not any(e["notes"].get("sent") for e in held):
        problems.append("its far end never talked")
    late = [e["op"] for e in calls if e["t"] > told]
    if late:
        problems.append(f"it opened {late} after its exit began")
    if row.kind.owes in ("delivered", "cut"):
        (entry,) = of_op(calls, "port_forward")
        notes = entry["notes"]
        got = notes.get("received", 0)
        if row.kind.owes == "delivered" and (got != OWED or not notes.get("client_finished")):
            problems.append(f"the machine got {got} of {OWED} bytes, end {bool(notes.get('client_finished'))}")
        # The echo's bytes back and its end were waited for: nothing stopped it before its end
        # (a STOP_SENDING ends the machine's side as it comes), or before READ_ON had passed
        # since our end, which came before its acknowledgement.
        stream = entry["stream"]
        stopped = stream.get("stop_at", float("inf"))
        echo_end = stream.get("end_sent_at")  # the echo's end, or a STOP_SENDING's
        if row.kind.owes == "delivered" and echo_end is None:
            problems.append(f"the echo never ended: {stream}")
        elif row.kind.owes == "delivered":
            if stopped < stream.get("fin_at", 0.0) + READ_ON and stopped <= echo_end:
                problems.append(f"the client stopped the echo before it ended: {stream}")
            # Heard out, the exit ends with the echo's end, not READ_ON after ours.
            if not ended <= echo_end + FAR_END_TO_EXIT:
                problems.append(f"the program ended {ended - echo_end:.2f} s after the echo's end: {stream}")
        if row.kind.owes == "cut" and not notes.get("stalled"):
            problems.append("the port's window was never used up: nothing was owed")
    if row.kind.owes == "unended" and "port_forward" in row.kind.held:
        (entry,) = of_op(calls, "port_forward")
        if entry["notes"].get("received") != TALKED or not entry["notes"].get("client_finished"):
            problems.append(f"the machine got {entry['notes']}, not {TALKED} bytes and the end")
    if "shell" in row.kind.held and row.kind.owes != "nothing":
        (entry,) = of_op(calls, "shell")
        stream = entry["stream"]
        # The input ended behind the Close, never reset.
        if "fin_at" not in stream or "reset_at" in stream:
            problems.append(f"the shell's input did not end cleanly: {stream}")
        if row.kind.owes == "heard out":
            # The far side ended of its own accord (a STOP_SENDING would end it), after the
            # exit began, and the exit followed that end.
            end = stream.get("end_sent_at")
            if end is None:
                problems.append(f"the shell's far side never ended: {stream}")
            elif stream.get("stop_at", float("inf")) <= end:
                problems.append(f"the client stopped the shell before its far side ended: {stream}")
            elif end <= told:
                problems.append(f"the far side ended before the exit began: {stream}")
            elif not end <= ended <= end + FAR_END_TO_EXIT:
                problems.append(f"the program ended {ended - end:.2f} s after the far side did "
                                f"({end - told:.2f} s into the exit), not within 0-{FAR_END_TO_EXIT} s")
    return problems


# ---- the table ----

PHASES = ("quiet", "chatty", "flowing", *(kind.name for kind in OWING if kind.scripts))


async def lane_machines(sim: Any, count: int) -> list[str]:
    client = _ze_sdk.Client(token="sim-token", base_url=sim.base_url)

    async def make(index: int) -> str:
        stream = await client.machines().create_stream(CreateMachineOptions(name=f"lane-{index}", ready_wait_ms=0))
        frames = [frame async for frame in stream]
        assert frames[-1].machine_id, frames[-1]
        return frames[-1].machine_id

    return list(await asyncio.gather(*(make(i) for i in range(count))))


async def run_table(sim: Any, rows: list[Row], scratch: Path) -> dict[str, list[str]]:
    tree = scratch / "tree"
    (tree / "hosts").mkdir(parents=True)
    (tree / "flake.nix").write_text("{ outputs = _: { }; }\n")
    (tree / "hosts" / "web.nix").write_text("{ }\n")
    env = Env(sim, Log(sim), tree)
    results: dict[str, list[str]] = {}
    for phase in PHASES:
        members = [row for row in rows if row.phase == phase]
        if not members:
            continue
        sim.reset()
        machines = await lane_machines(sim, 1 if any(row.kind.alone for row in members) else LANES)
        set_up_phase(sim, phase, machines)
        queue: asyncio.Queue[Row] = asyncio.Queue()
        for row in members:
            queue.put_nowait(row)

        async def lane(vm_id: str) -> None:
            while not queue.empty():
                row = queue.get_nowait()
                try:
                    results[row.id] = await run_row(row, env, vm_id)
                except Exception as exc:  # noqa: BLE001 - a row's failure is its own
                    results[row.id] = [f"raised {exc!r}"]

        await asyncio.gather(*(lane(vm) for vm in machines))
    return results


@pytest.fixture(scope="module")
def exits(request, sim, tmp_path_factory):
    """Every selected row of the table, run once: what each did wrong."""
    selected = selected_ids(request, "row")
    scratch = tmp_path_factory.mktemp("exits")
    with table_environment(sim, scratch):
        yield asyncio.run(run_table(sim, [row for row in ROWS if row.id in selected], scratch))


def test_the_rows_are_told_apart():
    assert len({row.id for row in ROWS}) == len(ROWS)


@pytest.mark.parametrize("row", ROWS, ids=lambda row: row.id)
def test_an_exit_holding_this_ends_as_it_owes(exits, row):
    problems = exits[row.id]
    assert not problems, "; ".join(problems)
