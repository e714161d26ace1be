"""The platform simulator as pytest fixtures (one process for the whole test session), and
the check that a test which takes the package's client leaves nothing of it behind."""

from __future__ import annotations

import asyncio
import contextlib
import gc
import inspect
import json
import os
import socket
import subprocess
import sys
import time
import warnings
from collections.abc import Awaitable, Callable, Iterator
from pathlib import Path
from typing import Any

import pytest

ROOT = Path(__file__).resolve().parents[2]
START_TIMEOUT = 30.0


class SimulatorError(RuntimeError):
    pass


class Simulator:
    """A running `python3 -m sim serve`: its addresses and its control channel."""

    def __init__(self, process: subprocess.Popen[bytes], info: dict[str, Any]):
        self.process = process
        self.info = info
        self.host: str = info["host"]
        self.port: int = info["port"]
        self.base_url: str = info["base_url"]
        self.ca_file: str = info["ca_file"]
        self.control_port: int = info["control_port"]
        self.agent_port: int = info["agent_port"]
        self.agent_fingerprint: str = info["agent_fingerprint"]
        self.agent_ca_file: str = info["agent_ca_file"]

    @property
    def agent_url(self) -> str:
        return f"https://{self.host}:{self.agent_port}/"

    def control(self, request: dict[str, Any]) -> dict[str, Any]:
        with socket.create_connection((self.host, self.control_port), timeout=10) as conn:
            conn.sendall(json.dumps(request).encode() + b"\n")
            answer = json.loads(conn.makefile("rb").readline())
        if not answer.get("ok"):
            raise SimulatorError(answer.get("error", "control command failed"))
        return answer

    def fault(self, op: str, fault: dict[str, Any] | None, attempt: int | None = None) -> None:
        """Scripts `fault` for the `attempt`-th call of `op` since the last reset (every call
        when attempt is None); None removes it. See sim/faults.py for the kinds."""
        self.control({"cmd": "fault", "op": op, "attempt": attempt, "fault": fault})

    def stall(self, op: str, attempt: int | None = None) -> None:
        """Gives `op`'s stream no flow-control credit beyond its first window (1 MiB), so
        that a client sending more waits for room: the fault "stall"."""
        self.fault(op, {"kind": "stall"}, attempt)

    def credit(self, call: dict[str, Any], stalled: bool) -> None:
        """Stalls the stream of `call` (a log entry of a stalled call) anew from the window
        it has now, or lets it flow as any other (see the command `credit`)."""
        self.control({"cmd": "credit", "seq": call["seq"], "stalled": stalled})

    def script(self, op: str, steps: list[dict[str, Any]] | None,
               attempt: int | None = None) -> None:
        """Scripts what the `attempt`-th call of `op` sends, in place of its handler (every
        call when attempt is None); None removes the script. See sim/script.py."""
        script = {"steps": steps} if steps is not None else None
        self.control({"cmd": "script", "op": op, "attempt": attempt, "script": script})

    def model(self, **patch: Any) -> dict[str, Any]:
        """The machines and snapshots as the simulator holds them; with `machine` or
        `snapshot` and `set`, or `set` alone, changes them first (`Fleet.patch` in
        sim/model/machines.py)."""
        return self.control({"cmd": "model", **patch})["model"]

    def log(self, op: str | None = None, fields: list[str] | None = None) -> list[dict[str, Any]]:
        """Every call received since the last reset (only those of `op` when given): seq,
        t (CLOCK_MONOTONIC seconds), endpoint, op, attempt, headers, decoded request (JSON
        form), body (hex), slots (the request's slot table), fault, scripted, notes, stream
        and session (when their ends were seen); only the `fields` named when given."""
        command: dict[str, Any] = {"cmd": "log"}
        if fields is not None:
            command["fields"] = fields
        entries = self.control(command)["log"]
        return [e for e in entries if e["op"] == op] if op is not None else entries

    def reset(self) -> None:
        """Back to the seeded account; clears faults, scripts, attempt counts and the log."""
        self.control({"cmd": "reset"})


def start_simulator(ready_file: Path, *args: str) -> Simulator:
    # stdin stays a pipe that only we hold: its end (our exit included) stops the simulator.
    process = subprocess.Popen(
        [sys.executable, "-m", "sim", "serve", "--ready-file", str(ready_file), *args],
        cwd=ROOT,
        stdin=subprocess.PIPE,
    )
    deadline = time.monotonic() + START_TIMEOUT
    while not ready_file.exists():
        if process.poll() is not None:
            raise SimulatorError(f"simulator exited with {process.returncode} before it was ready")
        if time.monotonic() > deadline:
            stop_simulator(process)
            raise SimulatorError("simulator did not become ready")
        time.sleep(0.02)
    return Simulator(process, json.loads(ready_file.read_text()))


def stop_simulator(process: subprocess.Popen[bytes]) -> None:
    if process.stdin is not None:
        process.stdin.close()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


@pytest.fixture(scope="session")
def sim(tmp_path_factory: pytest.TempPathFactory):
    handle = start_simulator(tmp_path_factory.mktemp("sim") / "ready.json")
    try:
        yield handle
    finally:
        stop_simulator(handle.process)


@pytest.fixture
def clean_env(tmp_path, monkeypatch):
    """An environment with no credential, no server and no configuration file."""
    for var in ("ZE_TOKEN", "ZE_SERVER", "ZE_TLS_CA_FILE", "ZE_REGION"):
        monkeypatch.delenv(var, raising=False)
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
    return tmp_path


@pytest.fixture
def platform(sim, clean_env, monkeypatch):
    """The simulator with nothing scripted, in an environment that trusts its certificate."""
    sim.reset()
    monkeypatch.setenv("ZE_TLS_CA_FILE", sim.ca_file)
    yield sim
    sim.reset()


@pytest.fixture(scope="session")
def shared_client(sim):
    import _ze_sdk

    # A client takes its environment at construction; nothing reads it later.
    saved = os.environ.get("ZE_TLS_CA_FILE")
    os.environ["ZE_TLS_CA_FILE"] = sim.ca_file
    try:
        return _ze_sdk.Client(token="sim-token", base_url=sim.base_url)
    finally:
        if saved is None:
            del os.environ["ZE_TLS_CA_FILE"]
        else:
            os.environ["ZE_TLS_CA_FILE"] = saved


@pytest.fixture
def client(platform, shared_client):
    """A client of the simulator's platform endpoint, one for the whole session: its
    connection outlives each test, as it would in a program."""
    return shared_client


# The fixtures that give a test the package's client; the tests that take one are checked
# for what they leave behind.
CLIENT_FIXTURES = frozenset({"client", "platform", "shared_client"})
# What was live when such a test began.
LIVE_BEFORE = pytest.StashKey[dict[str, int]]()


def uses_client(item: pytest.Item) -> bool:
    return not CLIENT_FIXTURES.isdisjoint(getattr(item, "fixturenames", ()))


def live_objects() -> dict[str, int]:
    """Calls pending on open loops, and objects of the resource and stream classes."""
    import _ze_sdk

    return _ze_sdk._live_objects()


def pytest_collection_modifyitems(items: list[pytest.Item]) -> None:
    # Set up last, torn down first: while the test's own loop still runs.
    for item in items:
        if uses_client(item) and inspect.iscoroutinefunction(getattr(item, "function", None)):
            item.fixturenames.append("no_pending_calls")


@pytest.fixture
async def no_pending_calls():
    """Fails an async test that ends with a call of the package still pending on its loop:
    an awaitable nobody awaits or cancels, or a result the bridge never delivered."""
    yield
    for _ in range(3):  # a cancelled call's done-callback forgets it on the loop's next turn
        await asyncio.sleep(0)
    pending = live_objects()["pending_calls"]
    assert pending == 0, f"the test left {pending} call(s) pending"


@pytest.hookimpl(wrapper=True)
def pytest_runtest_setup(item: pytest.Item):
    if uses_client(item):
        item.stash[LIVE_BEFORE] = live_objects()
    return (yield)


@pytest.hookimpl(wrapper=True)
def pytest_runtest_teardown(item: pytest.Item, nextitem: pytest.Item | None):
    result = yield
    before = item.stash.get(LIVE_BEFORE, None)
    if before is not None:
        # What the test's fixtures made goes now rather than after the report, as it
        # would anyway; objects held only in reference cycles go with a collection,
        # which only a test that seems to leave something pays for.
        if item.funcargs:
            item.funcargs.clear()
        left = leftovers(before)
        if left:
            gc.collect()
            left = leftovers(before)
        assert not left, f"the test left behind {left}"
    return result



def leftovers(before: dict[str, int]) -> dict[str, int]:
    now = live_objects()
    more = {kind: now[kind] - before[kind] for kind in ("resources", "streams")}
    more["pending_calls"] = now["pending_calls"]
    return {kind: n for kind, n in more.items() if n > 0}


@pytest.fixture
def unraisable(monkeypatch):
    """Collects what would be printed as 'Exception ignored in ...'."""
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: seen.append(info))
    return seen


def calls_of(sim: Simulator, op: str, token: str = "sim-token") -> list[dict[str, Any]]:
    """The calls of `op` made with `token` (by default the `client` fixture's): requests of
    an earlier test's client that reach the simulator late are not counted."""
    bearer = f"Bearer {token}"
    return [entry for entry in sim.log()
            if entry["op"] == op and header(entry, "authorization") == bearer]


def wire_vm(vm_id: str, name: str) -> dict[str, Any]:
    """A machine record in the codec's form, for a scripted reply to carry."""
    return {"id": vm_id, "name": name, "image": "ze/base:latest", "status": "Running", "ipv6": "fd00:5a::1",
            "memory_mib": 1024, "cpu_cores": 1, "ephemeral": False, "created_at": 1, "updated_at": 1,
            "region": {"id": "00000000-0000-0000-0000-000000000001", "slug": "us-west-1",
                       "display_name": "US West", "status": "active"},
            "owner_id": vm_id, "disk_bytes_used": 0, "internet_ingress": True, "internet_egress": True}


def selected_ids(request: pytest.FixtureRequest, param: str) -> set[str]:
    """The ids of the rows (the `param` of each test) that this session runs from the
    requesting module: a table runs only those."""
    return {item.callspec.params[param].id for item in request.session.items
            if item.module is request.module and hasattr(item, "callspec")}


@contextlib.contextmanager
def table_environment(sim: Simulator, scratch: Path) -> Iterator[None]:
    """What a table of rows runs in: a quiet simulator with an empty log (a table reads it
    whole at every poll), left so again; the objects of the tests before it frozen; no
    credential or server from the environment, a home of its own under `scratch`, the
    simulator's CA; and what a row drops unclosed warns, as it should, unseen."""
    quiesce(sim)
    sim.reset()
    # What the tests before left is set aside: the collections a table runs to let go what it
    # dropped then cost what the table made, not what the whole session holds.
    gc.collect()
    gc.freeze()
    with pytest.MonkeyPatch.context() as env, warnings.catch_warnings():
        warnings.simplefilter("ignore", ResourceWarning)
        for var in ("ZE_TOKEN", "ZE_SERVER", "ZE_REGION"):
            env.delenv(var, raising=False)
        env.setenv("HOME", str(scratch))
        env.setenv("XDG_CONFIG_HOME", str(scratch / "config"))
        env.setenv("ZE_TLS_CA_FILE", sim.ca_file)
        try:
            yield
        finally:
            gc.unfreeze()
            quiesce(sim)
            sim.reset()


def quiesce(sim: Simulator, timeout: float = 10.0) -> None:
    """Waits until the simulator has logged every request already on its way, so that a
    client that went away leaves nothing to land in the next test."""
    deadline = time.monotonic() + timeout
    seen = -1
    while time.monotonic() < deadline:
        count = len(sim.log())
        if count == seen:
            return
        seen = count
        time.sleep(0.2)


async def noted(sim: Simulator, op: str, key: str, timeout: float = 10.0) -> dict[str, Any]:
    """The first call of `op` (see calls_of) that has noted `key`, once one has; fails after
    `timeout` seconds. The event loop runs meanwhile."""
    deadline = time.monotonic() + timeout
    while True:
        found = [entry for entry in calls_of(sim, op) if key in entry["notes"]]
        if found:
            return found[0]
        assert time.monotonic() < deadline, f"no {op} call noted {key!r}"
        await asyncio.sleep(0.02)


# The calls a session takes at once beside its own stream.
SESSION_STREAMS = 127


async def hold_session_full(sim: Simulator, token: str, call: Callable[[], Awaitable[Any]],
                            op: str, timeout: float = 20.0) -> list[asyncio.Future[Any]]:
    """Fills the session of a client (of credential `token`) with calls that the platform
    holds: `call` makes one call of `op` on it. The client's next call then waits for a
    stream, until the caller cancels the calls returned. The platform holds every call of
    `op` from now on, until its fault is removed."""
    sim.fault(op, {"kind": "hold"})
    held = [asyncio.ensure_future(call()) for _ in range(SESSION_STREAMS)]
    deadline = time.monotonic() + timeout
    while len([e for e in calls_of(sim, op, token) if not e["notes"]]) < SESSION_STREAMS:
        ended = [f for f in held if f.done()]
        assert not ended, f"a held call of {op} ended: {ended[0].exception()!r}"
        assert time.monotonic() < deadline, "the session was not filled"
        await asyncio.sleep(0.02)
    return held


def header(entry: dict[str, Any], name: str) -> str | None:
    return next((value for key, value in entry["headers"] if key == name), None)


async def let_go() -> None:
    """Lets the finished futures that held a result go, then collects."""
    for _ in range(3):
        await asyncio.sleep(0)
    gc.collect()


async def unclosed_warnings(held: list[Any], name: str | None = None) -> list[str]:
    """Drops the objects in `held` (the only references to them) and returns the texts of
    the ResourceWarnings raised meanwhile that name `name` (all of them when None)."""
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        held.clear()
        await let_go()
    return [str(w.message) for w in seen if w.category is ResourceWarning
            and (name is None or name in str(w.message))]


async def until_one_waits(call: Callable[[], Awaitable[Any]], patience: float = 0.5) -> asyncio.Future[Any]:
    """Calls `call` one call after the other until one waits `patience` seconds; returns that
    one."""
    for _ in range(512):
        pending = asyncio.ensure_future(call())
        done, _ = await asyncio.wait({pending}, timeout=patience)
        if not done:
            return pending
        pending.result()
    raise AssertionError("every call went through: nothing waits for room")
