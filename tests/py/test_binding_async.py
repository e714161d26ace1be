"""The asynchronous bridge: futures on the caller's loop, completed from the runtime.

The core calls answer "not connected" from a runtime thread until the transport lands,
which exercises the whole road: future, runtime, completion queue, drain, error fold.
"""

import asyncio
import gc
import subprocess
import sys
import textwrap
import threading
import weakref

import pytest

import _ze_sdk

NOT_CONNECTED = "not connected [ConnectionFailed]"


@pytest.fixture
def client(clean_env):
    return _ze_sdk.Client(token="t", base_url="https://example.invalid")


@pytest.fixture
def unraisable(monkeypatch):
    """Collects what would be printed as 'Exception ignored in ...'."""
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: seen.append(info))
    return seen


async def test_me_and_regions_fail_with_the_folded_error(client):
    with pytest.raises(_ze_sdk.Unavailable) as info:
        await client.me()
    assert str(info.value) == NOT_CONNECTED
    with pytest.raises(_ze_sdk.Unavailable) as info:
        await client.regions().list()
    assert str(info.value) == NOT_CONNECTED


async def test_a_call_returns_a_future_of_the_running_loop(client):
    future = client.me()
    assert isinstance(future, asyncio.Future)
    assert future.get_loop() is asyncio.get_running_loop()
    with pytest.raises(_ze_sdk.Unavailable):
        await future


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
    future = client.me()
    for _ in range(200):
        if future.done():
            break
        await asyncio.sleep(0.005)
    assert isinstance(future.exception(), _ze_sdk.Unavailable)


async def test_cancelling_a_pending_call(client, unraisable):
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
    await asyncio.sleep(0.05)  # let the late outcome arrive and be dropped
    assert future.result() == 42
    assert unraisable == []


async def test_a_thousand_concurrent_calls(client):
    regions = client.regions()
    calls = [client.me() if i % 2 else regions.list() for i in range(1000)]
    results = await asyncio.wait_for(asyncio.gather(*calls, return_exceptions=True), 30)
    assert len(results) == 1000
    assert all(isinstance(r, _ze_sdk.Unavailable) and str(r) == NOT_CONNECTED for r in results)


def test_loops_on_several_threads(client):
    errors = []

    def run():
        async def calls():
            results = await asyncio.gather(*(client.me() for _ in range(200)), return_exceptions=True)
            assert all(isinstance(r, _ze_sdk.Unavailable) for r in results)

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
        await asyncio.gather(*(client.me() for _ in range(50)), return_exceptions=True)
        return weakref.ref(asyncio.get_running_loop())

    ref = asyncio.run(calls())
    gc.collect()
    assert ref() is None, "the bridge kept a loop with nothing pending"


def run_python(code: str) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, "-X", "dev", "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=60,
    )


def test_interpreter_exits_cleanly_with_calls_in_flight():
    # A daemon thread keeps hundreds of calls in flight while the main thread
    # exits: the exit hook must stop the runtime before finalisation, and no
    # runtime thread may take the interpreter lock afterwards.
    code = """
        import asyncio, threading, time
        import _ze_sdk

        client = _ze_sdk.Client(token="t", base_url="https://example.invalid")
        started = threading.Event()

        async def spam():
            while True:
                calls = [client.me() for _ in range(200)]
                started.set()
                await asyncio.gather(*calls, return_exceptions=True)

        threading.Thread(target=lambda: asyncio.run(spam()), daemon=True).start()
        started.wait(10)
        time.sleep(0.05)
        print("exiting")
    """
    for _ in range(5):
        result = run_python(code)
        assert result.returncode == 0, result.stderr
        assert result.stdout.strip() == "exiting"
        assert "Fatal Python error" not in result.stderr


def test_interpreter_exits_cleanly_when_the_loop_closed_first():
    # Calls whose loop closes before their outcome arrives: the outcome is lost
    # (reported at most as an ignored exception), never a crash or a hang.
    code = """
        import asyncio
        import _ze_sdk

        client = _ze_sdk.Client(token="t", base_url="https://example.invalid")

        async def main():
            return [client.me() for _ in range(1000)]

        asyncio.run(main())
        print("exiting")
    """
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "exiting"
    assert "Fatal Python error" not in result.stderr


def test_a_call_after_the_runtime_stopped_raises_instead_of_hanging():
    # An exit handler registered before the first call runs after the
    # module's own hook (handlers run last-in, first-out).
    code = """
        import asyncio, atexit
        import _ze_sdk

        client = _ze_sdk.Client(token="t", base_url="https://example.invalid")

        def late():
            async def call():
                try:
                    await client.me()
                except RuntimeError as e:
                    print("refused:", e)
            asyncio.run(call())

        atexit.register(late)

        async def first():
            try:
                await client.me()
            except _ze_sdk.Unavailable:
                pass

        asyncio.run(first())
    """
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == (
        "refused: the ze runtime has stopped: the interpreter is exiting"
    )
