"""The roads that follow a success, each checked on the machine's side through the simulator.

A byte stream (a port of the machine, or its console) and a shell session write their input,
close, then go on in one of several ways: the output read, never taken, or taken and dropped;
the object kept or dropped; the client dropped too; or the program ending right after the
close. The far end echoes, ends its output first, or answers once and keeps its side open.
Whatever the road, every byte a write accepted reaches the machine, then the end of the data
(or a shell's Close), and nothing is reset. Where nothing will read what comes back, or a
shell's session is over, the stream and its direct session are let go soon after the end is
acknowledged: once the far end has ended its side, or 2 s after the acknowledgement when it
keeps its side open.

Then the far end breaking the stream (a reset, the session's close): the next write fails at
once and the close resolves. A local forward's tunnel that its local peer half-closes carries
every byte and the end; a forward closed or dropped cuts its tunnels. File writes and a
switch's upload leave exactly their bytes.

Every row has a machine of its own, so that its calls are told apart at the agent, and the
rows run side by side in one event loop (a program that ends after its close runs in a
process of its own, side by side too). One simulator serves them all: few enough run at once
that it keeps up on two loaded cores, and every bound on the let-go is measured on the
machine's clock, from the end's arrival, so that it times the client rather than the test.
"""

from __future__ import annotations

import asyncio
import gc
import hashlib
import os
import random
import re
import sys
import textwrap
import time
import uuid
from collections.abc import Awaitable, Callable, Iterator
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import pytest
from conftest import selected_ids, table_environment

import _ze_sdk
from _ze_sdk import CreateMachineOptions, Internal

CHUNK = 256 << 10  # one write
SIZE = 2 << 20  # what a row writes
ECHO, ENDS, ONCE = 7, 19, 17  # the guest services (sim/handlers/guest.py)
CUT_RESET, CUT_CLOSE = 14, 15
BURST, ANSWER, CUT = bytes(i % 251 for i in range(40_000)), b"ready\n", 1000
PROMPT = b"$ "
# Once the end is acknowledged and nothing will read what comes back, the stream reads on until
# the far side ends, or READ_ON has passed; then it and its direct session are let go, which a
# loaded machine may take LET_GO to do (s).
READ_ON = 2.0
LET_GO = 2.0
# The machine stamps the end's arrival, not the client's receipt of its acknowledgement, and
# the session's end when the close arrives: on a loaded machine both trips take their time.
TRANSIT = 0.3
ROW_TIME = 30.0  # the longest a row may take (s)
# The longest a program that ends after its close may live: starting an interpreter, loading
# the package and writing through a shared simulator, all on loaded cores, take most of its
# life, so only a hang reaches this; the let-go that ends it is timed on the machine's clock.
PROGRAM_TIME = 120.0
AT_ONCE = 1.0  # how fast a write that cannot go anywhere must fail (s)
# Rows running at once in the test's process, and programs beside them. The one simulator
# serves them all, and its services read what its transport has taken only so fast: where a
# stream is let go 2 s after its end is acknowledged (the read-on, or the exit's wait), what a
# service starved that long has not read yet goes with the session.
SIDE_BY_SIDE = 6
PROGRAMS = 2
POLL = 0.05
FIELDS = ["endpoint", "request", "notes", "stream", "session"]  # what the rows read of the log
NOTES = ["received", "digest", "client_finished", "client_reset", "server_reset", "server_closed",
         "close_at"]


def payload(row_id: str, size: int = SIZE) -> bytes:
    return random.Random(row_id).randbytes(size)


def sha(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


# ---- the machine's side ----

class Agent:
    """The agent's calls as the simulator logs them, by machine, read again and again while
    the rows run."""

    def __init__(self, sim: Any):
        self.sim = sim
        self.calls: dict[str, list[dict[str, Any]]] = {}
        self.changed = asyncio.Event()

    def read(self) -> dict[str, list[dict[str, Any]]]:
        calls: dict[str, list[dict[str, Any]]] = {}
        for op in ("port_forward", "shell"):
            for entry in self.sim.control({"cmd": "log", "op": op, "fields": FIELDS, "notes": NOTES})["log"]:
                request = entry["request"] or {}
                if request.get("mode") == "List" or entry["endpoint"] != "agent":
                    continue
                calls.setdefault(str(uuid.UUID(str(request["vm_id"]))), []).append(entry)
        return calls

    async def follow(self) -> None:
        while True:
            self.calls = await asyncio.to_thread(self.read)
            self.changed.set()
            self.changed = asyncio.Event()
            await asyncio.sleep(POLL)

    async def until(self, vm_id: str, check: Callable[[dict[str, Any]], bool],
                    timeout: float) -> dict[str, Any] | None:
        """The machine's latest stream call once `check` holds for it; None after `timeout`."""
        deadline = time.monotonic() + timeout
        while True:
            entry = self.last(vm_id)
            if entry is not None and check(entry):
                return entry
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                await asyncio.wait_for(self.changed.wait(), left)
            except asyncio.TimeoutError:
                pass

    def last(self, vm_id: str) -> dict[str, Any] | None:
        calls = self.calls.get(vm_id, [])
        return calls[-1] if calls else None


def ended(entry: dict[str, Any]) -> bool:
    """Whether the client's end (or its loss) has reached the machine."""
    notes = entry["notes"]
    return ("client_finished" in notes or "close_at" in notes or "client_reset" in notes
            or "reset_at" in entry["stream"] or "ended_at" in entry["session"])


def delivered(entry: dict[str, Any] | None, data: bytes, end: str) -> list[str]:
    """What is wrong with how the input reached the machine: every byte, then `end` ("fin" or
    "close"), and no reset."""
    if entry is None:
        return ["the machine never saw the call end"]
    notes, stream = entry["notes"], entry["stream"]
    problems = []
    received = notes.get("received", 0)
    if received != len(data):
        problems.append(f"the machine got {received} of {len(data)} bytes")
    if end == "close" and "close_at" not in notes:
        problems.append("the machine got no Close")
    if end == "fin" and not notes.get("client_finished"):
        problems.append("the machine got no end of the data")
    if received == len(data) and "digest" in notes and notes["digest"] != sha(data):
        problems.append("the machine got other bytes than were written")
    if "client_reset" in notes or "reset_at" in stream:
        problems.append("the client reset the stream")
    return problems


def let_go(entry: dict[str, Any], since: float, keeps_open: bool) -> list[str]:
    """What is wrong with how the stream and its direct session (or, for a program that
    ended, its connection) were let go after the end arrived at `since`: both within the
    read-on, LET_GO and the trips of TRANSIT; and, where the far end keeps its side open, not
    before the read-on is over."""
    problems = []
    stream, session = entry["stream"], entry["session"]
    stream_done = "stop_at" in stream or {"end_sent_at", "fin_at"} <= stream.keys()
    if not stream_done and "ended_at" not in session:
        problems.append("the stream was never let go")
    session_end = session.get("ended_at", session.get("connection_closed_at"))
    if session_end is None:
        problems.append("the direct session was never closed")
    elif session_end - since > READ_ON + LET_GO + TRANSIT:
        problems.append(f"the direct session was closed {session_end - since:.2f} s after the end")
    elif keeps_open and session_end - since < READ_ON - 0.1:
        problems.append(f"the direct session was closed {session_end - since:.2f} s after the end, "
                        f"before the far end had its {READ_ON} s")
    return problems


# ---- the roads ----

@dataclass(frozen=True)
class Road:
    kind: str  # "port" (connect_port), "console" (open_console), "shell" (open_shell)
    far: str  # for a port: "echo", "ends" (its output first), "once" (answers, keeps open)
    output: str  # "read", "never" (taken), "dropped" (taken, then dropped at once)
    after: str  # "kept", "dropped" (the object), "client" (the client too), "exit", "unclosed"

    @property
    def id(self) -> str:
        far = f"-{self.far}" if self.kind == "port" else ""
        return f"{self.kind}{far}-output {self.output}-{self.after}"

    @property
    def port(self) -> int:
        return {"echo": ECHO, "ends": ENDS, "once": ONCE}[self.far]

    @property
    def end(self) -> str:
        return "close" if self.kind == "shell" and self.after != "unclosed" else "fin"

    def lets_go(self) -> bool:
        """Whether the stream and its direct session must go soon after the input is all
        acknowledged: for a byte stream, once nothing will read what comes back (the output
        gone: never taken, which its close releases, or dropped); for a shell, once its
        session is over (the Close answered with its exit and the end of its output), kept
        object and output included."""
        if self.after == "exit":
            return False
        if self.kind == "shell":
            return True
        return self.output != "read"

    def back(self, data: bytes) -> bytes | None:
        """All that the output hands out, when it ends."""
        if self.kind != "port":
            return PROMPT + data
        return {"echo": data, "ends": BURST, "once": None}[self.far]


def end_arrived(entry: dict[str, Any]) -> float | None:
    """When our end reached the machine: a shell's Close, else the end of the data."""
    return entry["notes"].get("close_at") or entry["stream"].get("fin_at")


def session_ended(entry: dict[str, Any]) -> bool:
    return "ended_at" in entry["session"] or "connection_closed_at" in entry["session"]


def roads() -> Iterator[Road]:
    for kind, fars in (("port", ("echo", "ends", "once")), ("console", ("echo",)), ("shell", ("echo",))):
        for far in fars:
            for output in ("read", "never", "dropped"):
                for after in ("kept", "dropped", "client", "exit"):
                    yield Road(kind, far, output, after)
    for output in ("never", "dropped"):
        yield Road("shell", "echo", output, "unclosed")


async def open_road(machine: Any, road: Road) -> Any:
    if road.kind == "port":
        return await machine.connect_port(road.port)
    if road.kind == "console":
        return await machine.open_console()
    return await machine.open_shell()


async def read_all(output: Any, got: bytearray | None = None) -> bytes:
    """Everything the output hands out, gathered in `got` as it comes."""
    got = bytearray() if got is None else got
    async for chunk in output:
        got += chunk
    return bytes(got)


async def run_road(road: Road, env: Env, vm_id: str) -> list[str]:
    if road.after == "exit":
        return await run_road_in_a_program(road, env, vm_id)
    data = payload(road.id)
    own = road.after == "client"
    client = _ze_sdk.Client(token="sim-token", base_url=env.base_url) if own else env.client
    machine = client.machines().connect(vm_id)
    target = await open_road(machine, road)
    reader, got = None, bytearray()
    if road.output != "never":
        output = target.output()
        if road.output == "read":
            reader = asyncio.ensure_future(read_all(output, got))
        del output
    for at in range(0, len(data), CHUNK):
        await target.write(data[at:at + CHUNK])
    problems = []
    if road.after != "unclosed" and await target.close() is not None:
        problems.append("close() resolved to a value")
    kept = target if road.after == "kept" else None
    del target, machine
    if own:
        del client
    gc.collect()

    entry = await env.agent.until(vm_id, ended, ROW_TIME)
    problems += delivered(entry, data, road.end)
    if entry is not None and road.lets_go():
        since = end_arrived(entry) or time.monotonic()
        await env.agent.until(vm_id, session_ended, since + READ_ON + LET_GO + TRANSIT + 0.5 - time.monotonic())
        problems += let_go(env.agent.last(vm_id) or entry, since, road.back(data) is None)
    if reader is not None:
        back = road.back(data)
        if back is None:  # a far end that keeps its side open: its answer, and no end
            await asyncio.sleep(0.2)
            if reader.done():
                problems.append(f"the output ended: {reader.exception() or 'without an error'}")
            elif got != ANSWER:
                problems.append(f"the output handed out {bytes(got)!r}, not the answer")
            reader.cancel()
        else:
            try:
                await asyncio.wait_for(reader, ROW_TIME)
            except Exception as exc:  # noqa: BLE001 - the row reports it
                problems.append(f"the output failed: {exc!r}")
            else:
                if got != back:
                    problems.append(f"the output handed out {len(got)} bytes, not the {len(back)} sent")
    if kept is not None and road.kind == "shell" and road.output == "never":
        # A shell kept keeps its untaken output, the exit included, for a later output().
        try:
            held = await asyncio.wait_for(read_all(kept.output()), ROW_TIME)
        except Exception as exc:  # noqa: BLE001
            problems.append(f"the kept output failed: {exc!r}")
        else:
            if held != PROMPT + data:
                problems.append(f"the kept output held {len(held)} bytes, not {len(data) + 2}")
        if kept.exit_code() != 0:
            problems.append(f"the exit code is {kept.exit_code()}")
    if road.after == "unclosed":
        listed = await env.client.machines().connect(vm_id).list_shells()
        if not any(s.id == 1 and not s.exited for s in listed):
            problems.append(f"the shell left unclosed is not listed: {listed}")
    return problems


PROGRAM = """
    import asyncio, os, random
    import _ze_sdk

    async def main():
        client = _ze_sdk.Client(token="sim-token", base_url=os.environ["SIM_URL"])
        machine = client.machines().connect(os.environ["VM"])
        kind, output = os.environ["KIND"], os.environ["OUTPUT"]
        if kind == "port":
            target = await machine.connect_port(int(os.environ["PORT"]))
        elif kind == "console":
            target = await machine.open_console()
        else:
            target = await machine.open_shell()
        if output != "never":
            taken = target.output()
            if output == "read":
                async def read_on():
                    async for _ in taken:
                        pass
                reading = asyncio.ensure_future(read_on())
            else:
                del taken
        data = random.Random(os.environ["ROW"]).randbytes({size})
        for at in range(0, len(data), {chunk}):
            await target.write(data[at:at + {chunk}])
        await target.close()

    asyncio.run(main())
""".format(size=SIZE, chunk=CHUNK)


async def run_road_in_a_program(road: Road, env: Env, vm_id: str) -> list[str]:
    """The road as a program that ends right after its close: its exit waits until the input
    is delivered, the end included, and then lets the session go, both timed from the end's
    arrival at the machine. A close resolves with up to a window of its bytes still on the
    way, so the program's own clock would time that delivery through the shared simulator."""
    program = await asyncio.create_subprocess_exec(
        sys.executable, "-c", textwrap.dedent(PROGRAM), stdin=asyncio.subprocess.DEVNULL,
        stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE,
        env=dict(os.environ, SIM_URL=env.base_url, VM=vm_id, KIND=road.kind, OUTPUT=road.output,
                 PORT=str(road.port) if road.kind == "port" else "0", ROW=road.id))
    try:
        _, stderr = await asyncio.wait_for(program.communicate(), PROGRAM_TIME)
    except asyncio.TimeoutError:
        program.kill()
        await program.wait()
        return [f"the program did not end in {PROGRAM_TIME:.0f} s"]
    problems = []
    if program.returncode != 0 or b"Traceback" in stderr:
        problems.append(f"the program failed ({program.returncode}): {stderr.decode(errors='replace')[-800:]}")
    entry = await env.agent.until(vm_id, ended, ROW_TIME)
    problems += delivered(entry, payload(road.id), road.end)
    if entry is not None and (since := end_arrived(entry)) is not None:
        # The program is gone, so its session has ended by now or never will: the stamp is
        # waited for only as long as the log takes to show it.
        entry = await env.agent.until(vm_id, session_ended, ROW_TIME) or env.agent.last(vm_id) or entry
        problems += let_go(entry, since, keeps_open=False)
    return problems


# ---- the far end breaking the stream ----

@dataclass(frozen=True)
class Break:
    how: str  # "reset" (the stream), "close" (the agent closes the session)
    output: str  # "read" (to its error), "never"
    first: int  # the size of the first write after the break

    @property
    def id(self) -> str:
        return f"far end {self.how}-output {self.output}-first write {self.first} bytes"


def breaks() -> Iterator[Break]:
    for how in ("reset", "close"):
        for output in ("read", "never"):
            for first in (1, 8 << 20):
                yield Break(how, output, first)


async def run_break(row: Break, env: Env, vm_id: str) -> list[str]:
    machine = env.client.machines().connect(vm_id)
    stream = await machine.connect_port(CUT_RESET if row.how == "reset" else CUT_CLOSE)
    problems = []
    if row.output == "read":
        got = bytearray()
        try:
            async for chunk in stream.output():
                got += chunk
            problems.append("the output ended as if complete")
        except _ze_sdk.ZeError:
            pass
        if len(got) > CUT:
            problems.append(f"the output handed out {len(got)} bytes")
    else:
        cut = "server_reset" if row.how == "reset" else "server_closed"
        if await env.agent.until(vm_id, lambda e: cut in e["notes"], ROW_TIME) is None:
            return ["the far end never broke the stream"]
        await asyncio.sleep(0.3)  # the break has reached the client
    # Both sizes, the row's first, and an empty write, which fails with the same words.
    errors = set()
    for size in (row.first, (8 << 20) + 1 - row.first, 0):
        began = time.monotonic()
        try:
            result = await asyncio.wait_for(stream.write(b"w" * size), ROW_TIME)
        except Internal as exc:
            errors.add(re.sub(r"\(trace: \w+\) ", "", str(exc)))  # each failure has a trace of its own
            took = time.monotonic() - began
            if took > AT_ONCE:
                problems.append(f"a write of {size} bytes failed only after {took:.2f} s")
        except Exception as exc:  # noqa: BLE001
            problems.append(f"a write of {size} bytes raised {exc!r}, not Internal")
        else:
            problems.append(f"a write of {size} bytes returned {result!r}")
    if len(errors) > 1:
        problems.append(f"the writes failed with different words: {sorted(errors)}")
    try:
        for _ in range(2):
            if (result := await asyncio.wait_for(stream.close(), 5)) is not None:
                problems.append(f"close() resolved to {result!r}")
    except Exception as exc:  # noqa: BLE001
        problems.append(f"close() raised {exc!r}")
    return problems


# ---- a local forward's tunnel ----

@dataclass(frozen=True)
class Tunnel:
    far: str  # "echo", "ends", "once"
    end: str  # "half-close" (the local peer's), "close" or "drop" (the forward's)

    @property
    def id(self) -> str:
        return f"tunnel to {self.far}-{self.end}"


def tunnels() -> Iterator[Tunnel]:
    for far in ("echo", "ends", "once"):
        yield Tunnel(far, "half-close")
    for end in ("close", "drop"):
        yield Tunnel("once", end)


async def run_tunnel(row: Tunnel, env: Env, vm_id: str) -> list[str]:
    port = {"echo": ECHO, "ends": ENDS, "once": ONCE}[row.far]
    forward = await env.client.machines().connect(vm_id).forward_port(port)
    reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", forward.local_port()), 10)
    problems = []
    try:
        if row.end == "half-close":
            data = payload(row.id)
            back = asyncio.ensure_future(reader.read() if row.far != "once" else reader.readexactly(len(ANSWER)))
            writer.write(data)
            await writer.drain()
            writer.write_eof()  # the local peer's shutdown(SHUT_WR); the forward stays open
            entry = await env.agent.until(vm_id, ended, ROW_TIME)
            problems += delivered(entry, data, "fin")
            want = {"echo": data, "ends": BURST, "once": ANSWER}[row.far]
            try:
                got = await asyncio.wait_for(back, ROW_TIME)
                if got != want:
                    problems.append(f"the local peer got {len(got)} bytes, not the {len(want)} sent")
            except Exception as exc:  # noqa: BLE001
                problems.append(f"the local peer's read failed: {exc!r}")
        else:
            writer.write(b"p" * 65536)
            await asyncio.wait_for(reader.readexactly(len(ANSWER)), ROW_TIME)
            if await env.agent.until(vm_id, lambda e: e["notes"].get("received") == 65536, ROW_TIME) is None:
                problems.append("the machine did not get the first bytes")
            if row.end == "close":
                await forward.close()
            else:
                del forward  # its ResourceWarning is ignored, as the table's are
                gc.collect()
            try:
                rest = await asyncio.wait_for(reader.read(), 10)
                problems.append(f"the local peer's connection ended cleanly ({len(rest)} more bytes)")
            except ConnectionResetError:
                pass
            entry = await env.agent.until(
                vm_id, lambda e: "client_reset" in e["notes"] or "client_finished" in e["notes"], 5)
            if entry is None or "client_reset" not in entry["notes"]:
                problems.append("the machine did not see the stream reset")
    finally:
        writer.close()
        if row.end != "drop":
            await forward.close()
    return problems


# ---- file writes and the switch's upload ----

@dataclass(frozen=True)
class Upload:
    how: str  # "write_file", "write_all_bytes", "switch"
    size: int

    @property
    def id(self) -> str:
        return f"{self.how}-{self.size} bytes"


UPLOADS = [Upload("write_file", 6), Upload("write_file", 3 << 20), Upload("write_all_bytes", 5),
           Upload("write_all_bytes", 5 << 20), Upload("switch", 3 << 20)]


async def run_upload(row: Upload, env: Env, vm_id: str) -> list[str]:
    machine = env.client.machines().connect(vm_id)
    if row.how == "switch":
        tree = env.scratch / "tree"
        (tree / "hosts").mkdir(parents=True)
        files = {"flake.nix": b"{ outputs = _: { }; }\n", "hosts/web.nix": b"{ }\n", "empty": b"",
                 "blob": payload(row.id, row.size)}
        for path, content in files.items():
            (tree / path).write_bytes(content)
        await machine.switch(str(tree), "web")
        store = await asyncio.to_thread(env.sim.control, {"cmd": "store", "region": "us-west-1"})
        stored = {f["path"]: (f["size"], f["sha256"]) for source in store["store"]["sources"].values()
                  for f in source["files"]}
        want = {path: (len(content), sha(content)) for path, content in files.items()}
        return [] if stored == want else [f"the store holds {stored}, not {want}"]
    data = payload(row.id, row.size)
    path = f"/srv/{row.how}"
    if row.how == "write_file":
        data = data.hex()[:row.size].encode()
        written = await machine.write_file(path, data.decode())
    else:
        written = await machine.write_all_bytes(path, data, mode=0o755)
    problems = [] if written == len(data) else [f"the write counted {written} bytes"]
    got = (await asyncio.to_thread(env.sim.control, {"cmd": "guest", "machine": vm_id, "get": path}))["file"]
    if bytes.fromhex(got["hex"]) != data:
        problems.append(f"the machine holds {len(got['hex']) // 2} other bytes")
    if row.how == "write_all_bytes" and got["mode"] != 0o100755:
        problems.append(f"the file's mode is {got['mode']:o}")
    return problems


# ---- the table ----

ROWS: list[Any] = [*roads(), *breaks(), *tunnels(), *UPLOADS]


@dataclass
class Env:
    sim: Any
    client: Any
    base_url: str
    agent: Agent
    scratch: Path


RUNS: dict[type, Callable[[Any, Env, str], Awaitable[list[str]]]] = {
    Road: run_road, Break: run_break, Tunnel: run_tunnel, Upload: run_upload}


async def own_machines(client: Any, count: int) -> list[str]:
    async def make(index: int) -> str:
        stream = await client.machines().create_stream(CreateMachineOptions(name=f"road-{index}", ready_wait_ms=0))
        frames = [frame async for frame in stream]
        assert frames[-1].machine_id, frames[-1]
        return frames[-1].machine_id

    return list(await asyncio.gather(*(make(i) for i in range(count))))


async def run_table(sim: Any, rows: list[Any], scratch: Path) -> dict[str, list[str]]:
    client = _ze_sdk.Client(token="sim-token", base_url=sim.base_url)
    agent = Agent(sim)
    env = Env(sim, client, sim.base_url, agent, scratch)
    machines = await own_machines(client, len(rows))
    follower = asyncio.ensure_future(agent.follow())
    room, programs = asyncio.Semaphore(SIDE_BY_SIDE), asyncio.Semaphore(PROGRAMS)

    async def run(row: Any, vm_id: str) -> list[str]:
        program = getattr(row, "after", "") == "exit"
        async with programs if program else room:
            try:
                return await asyncio.wait_for(RUNS[type(row)](row, env, vm_id),
                                              PROGRAM_TIME + ROW_TIME if program else 2 * ROW_TIME)
            except asyncio.TimeoutError:
                return ["the row did not end"]
            except Exception as exc:  # noqa: BLE001 - a row's failure is its own
                return [f"raised {exc!r}"]

    # The programs take turns of their own from the start: their start-up overlaps the others'
    # work.
    try:
        results = await asyncio.gather(*(run(row, vm_id) for row, vm_id in zip(rows, machines)))
    finally:
        follower.cancel()
    return {row.id: problems for row, problems in zip(rows, results)}


@pytest.fixture(scope="module")
def success_roads(request, sim, tmp_path_factory):
    """Every selected row of the table, run once: what each did wrong."""
    selected = selected_ids(request, "row")
    scratch = tmp_path_factory.mktemp("roads")
    with table_environment(sim, scratch):
        yield asyncio.run(run_table(sim, [row for row in ROWS if row.id in selected], scratch))


def test_the_rows_are_told_apart():
    assert len({row.id for row in ROWS}) == len(ROWS)


@pytest.mark.parametrize("row", ROWS, ids=lambda row: row.id)
def test_a_success_road_delivers_everything_and_lets_go(success_roads, row):
    problems = success_roads[row.id]
    assert not problems, "; ".join(problems)
