"""The asynchronous bridge: futures on the caller's loop, completed from the runtime.

Every call here goes to the simulator, so the whole path runs: future, runtime, transport,
completion queue, drain, and the conversion of the outcome or the error fold.
"""

import asyncio
import gc
import os
import subprocess
import sys
import textwrap
import threading
import time
import weakref

import pytest
from conftest import quiesce

import _ze_sdk

FOLDED = "not ready: warming up [NotReady]"
NOT_READY = {"kind": "error", "error": {"NotReady": {"detail": "warming up"}}}


async def test_outcomes_and_folded_errors_reach_the_future(client, platform):
    assert (await client.me()).username == "sim-user"
    assert len(await client.regions().list()) == 3
    platform.fault("me", NOT_READY)
    platform.fault("region.list", NOT_READY)
    with pytest.raises(_ze_sdk.Unavailable) as info:
        await client.me()
    assert str(info.value) == FOLDED
    with pytest.raises(_ze_sdk.Unavailable) as info:
        await client.regions().list()
    assert str(info.value) == FOLDED


async def test_a_call_returns_a_future_of_the_running_loop(client):
    future = client.me()
    assert isinstance(future, asyncio.Future)
    assert future.get_loop() is asyncio.get_running_loop()
    assert isinstance(await future, _ze_sdk.Me)


def test_calling_without_a_running_loop_raises_at_once(client):
    with pytest.raises(RuntimeError, match="no running event loop"):
        client.me()
    with pytest.raises(RuntimeError, match="no running event loop"):
        client.regions().list()


async def test_async_methods_take_no_arguments(client):
    with pytest.raises(TypeError):
        client.me(1)
    with pytest.raises(TypeError):
        client.regions().list(region="x")


async def test_a_call_runs_without_being_awaited(client):
    future = client.regions().list()
    for _ in range(400):
        if future.done():
            break
        await asyncio.sleep(0.005)
    assert [r.slug for r in future.result()] == ["us-west-1", "eu-central-1", "ap-south-1"]


async def test_a_cancelled_future_is_released(client, unraisable):
    future = client.me()
    future.cancel()
    with pytest.raises(asyncio.CancelledError):
        await future
    # The outcome that arrives later is dropped on the loop's thread.
    ref = weakref.ref(future)
    del future
    for _ in range(200):
        gc.collect()
        if ref() is None:
            break
        await asyncio.sleep(0.005)
    assert ref() is None, "the bridge kept the cancelled future"
    assert unraisable == []


async def test_a_future_completed_by_someone_else_keeps_its_result(client, unraisable):
    future = client.me()
    future.set_result(42)
    assert await future == 42
    await client.me()  # the late outcome of the first call has arrived and been dropped by now
    assert future.result() == 42
    assert unraisable == []


async def test_a_future_whose_done_callback_was_taken_off_still_gets_its_outcome(client):
    # Completing a future takes the bridge's done-callback off it, and finding
    # none there means the future is already done; code that took it off a
    # pending future first must not cost that future its outcome.
    future = client.me()
    for callback, _ in future._callbacks:
        future.remove_done_callback(callback)
    assert (await asyncio.wait_for(future, 30)).username == "sim-user"


def test_loops_on_several_threads(client):
    errors = []

    def run():
        async def calls():
            results = await asyncio.gather(*(client.me() for _ in range(100)))
            assert all(r.username == "sim-user" for r in results)

        try:
            asyncio.run(calls())
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=run) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert errors == []


def test_a_finished_loop_is_released(client):
    async def calls():
        await asyncio.gather(*(client.me() for _ in range(50)))
        return weakref.ref(asyncio.get_running_loop())

    ref = asyncio.run(calls())
    gc.collect()
    assert ref() is None, "the bridge kept a loop with nothing pending"


class _NoReaderLoop(asyncio.SelectorEventLoop):
    """A loop that cannot watch a descriptor, as some third-party loops."""

    def add_reader(self, fd, callback, *args):
        raise NotImplementedError


@pytest.mark.parametrize("loop_class", [asyncio.SelectorEventLoop, _NoReaderLoop])
def test_each_kind_of_loop_gets_its_outcomes_and_is_released(client, loop_class):
    # A loop that can watch a descriptor is woken through it; one that cannot gets
    # each batch through call_soon_threadsafe. Either way every outcome arrives, a
    # cancelled call leaves the others alone, and the finished loop is not kept.
    async def calls():
        cancelled = client.me()
        cancelled.cancel()
        results = await asyncio.gather(*(client.regions().list() for _ in range(50)))
        assert all(len(r) == 3 for r in results)
        assert (await client.me()).username == "sim-user"
        return weakref.ref(asyncio.get_running_loop())

    loop = loop_class()
    try:
        ref = loop.run_until_complete(calls())
    finally:
        loop.close()
    del loop
    # The runtime thread that handed a loop without add_reader its last batch may still
    # be inside call_soon_threadsafe, whose frame holds the loop while it writes to the
    # loop's self-pipe without the interpreter lock: that reference goes when it returns.
    deadline = time.monotonic() + 10
    while True:
        gc.collect()
        if ref() is None or time.monotonic() > deadline:
            break
        time.sleep(0.01)
    assert ref() is None, "the bridge kept a finished loop"


def printed_errors(monkeypatch):
    """Collects what the interpreter would print as an uncaught exception."""
    seen = []
    monkeypatch.setattr(sys, "excepthook", lambda kind, value, tb: seen.append(value))
    return seen


def wait_for(condition, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.01)


@pytest.mark.parametrize("loop_class", [asyncio.SelectorEventLoop, _NoReaderLoop])
def test_a_loop_closed_with_calls_pending_is_released(client, platform, unraisable, monkeypatch, loop_class):
    # Futures nobody awaits when their loop closes can never complete: the bridge
    # lets go of them (and so of the loop). Each outcome that arrives later for a
    # future still waiting is lost, printed as the error its delivery meets; that of a
    # future cancelled before the loop closed (its done-callbacks never ran) is dropped
    # unprinted.
    printed = printed_errors(monkeypatch)
    platform.fault("me", {"kind": "delay", "seconds": 0.5})

    async def start():
        return [client.me() for _ in range(20)], weakref.ref(asyncio.get_running_loop())

    loop = loop_class()
    try:
        futures, ref = loop.run_until_complete(start())
        # Every call is with the platform, which holds its reply a while: a call given up
        # before it is sent never reaches it.
        wait_for(lambda: len(platform.log("me")) == 20)
        for future in futures[:5]:
            future.cancel()  # its callbacks are scheduled, and never run
        del futures, future
    finally:
        loop.close()
    del loop
    # Every call has been answered (or let go) by the time the platform notes how.
    wait_for(lambda: len(platform.log("me")) == 20
             and all("client_stopped" in e["notes"] for e in platform.log("me")))
    wait_for(lambda: len(printed) >= 15)
    assert [(type(e), str(e)) for e in printed] == [(RuntimeError, "Event loop is closed")] * 15
    if loop_class is asyncio.SelectorEventLoop:
        gc.collect()
        assert ref() is None, "the bridge kept a closed loop through its pending calls"
        # The loop's close is where the bridge learns of the cancels: their calls stop.
        stopped = [e["notes"]["client_stopped"] for e in platform.log("me")]
        assert stopped.count(True) == 5

    platform.fault("me", None)

    async def later():
        return (await client.me()).username

    assert asyncio.run(later()) == "sim-user"
    assert unraisable == []
    assert len(printed) == 15


async def test_calls_started_together_in_one_turn_all_complete(client, platform):
    # Each round starts its calls in one turn while others are in flight, as the
    # tasks a batch of outcomes resumes do: they reach the runtime together.
    regions = client.regions()
    other = client.me()
    rounds = [await asyncio.gather(*(regions.list() for _ in range(n))) for n in (1, 2, 17)]
    assert [len(r) for r in rounds] == [1, 2, 17]
    assert (await other).username == "sim-user"
    assert len(platform.log()) == 21


def test_calls_started_in_a_loop_that_closes_before_its_turn_ends_still_run(client, platform):
    # Calls started while another is in flight wait for the end of the turn to reach
    # the runtime; this loop stops and closes before that turn's end runs, which must
    # not strand them.
    platform.fault("me", {"kind": "hold"})

    async def start():
        client.me()
        while not platform.log():
            await asyncio.sleep(0.005)
        asyncio.get_running_loop().stop()
        for _ in range(6):
            client.regions().list()

    loop = asyncio.new_event_loop()
    loop.run_until_complete(start())
    loop.close()
    deadline = time.monotonic() + 10
    while len(platform.log()) < 7 and time.monotonic() < deadline:
        time.sleep(0.01)
    assert [e["op"] for e in platform.log()] == ["me"] + ["region.list"] * 6


def run_python(code: str, sim) -> subprocess.CompletedProcess:
    env = dict(os.environ, ZE_TLS_CA_FILE=sim.ca_file, SIM_URL=sim.base_url)
    return subprocess.run(
        [sys.executable, "-X", "dev", "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=60,
        env=env,
    )


def test_interpreter_exits_cleanly_when_the_loop_closed_first(platform):
    # Calls whose loop closes before their outcome arrives: the outcome is lost
    # (reported at most as an ignored exception), never a crash or a hang.
    code = """
        import asyncio, os
        import _ze_sdk

        client = _ze_sdk.Client(token="t", base_url=os.environ["SIM_URL"])

        async def main():
            return [client.me() for _ in range(1000)]

        asyncio.run(main())
        print("exiting")
    """
    result = run_python(code, platform)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "exiting"
    assert "Fatal Python error" not in result.stderr
    quiesce(platform)


def test_a_call_after_the_runtime_stopped_raises_instead_of_hanging(platform):
    # An exit handler registered before the first call runs after the
    # module's own hook (handlers run last-in, first-out).
    code = """
        import asyncio, atexit, os
        import _ze_sdk

        client = _ze_sdk.Client(token="t", base_url=os.environ["SIM_URL"])

        def late():
            async def call():
                try:
                    await client.me()
                except RuntimeError as e:
                    print("refused:", e)
            asyncio.run(call())

        atexit.register(late)

        async def first():
            await client.me()

        asyncio.run(first())
    """
    result = run_python(code, platform)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == (
        "refused: the ze runtime has stopped: the interpreter is exiting"
    )
