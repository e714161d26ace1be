"""Stream objects against the simulator: what a stream dropped with a step in flight lets
go of."""

import asyncio
import gc

import pytest


def web_id(sim):
    return next(m["id"] for m in sim.model()["machines"] if m["name"] == "web")


@pytest.fixture
def web(client, platform):
    return client.machines().connect(web_id(platform))


def hold(sim, op, script=None):
    """The platform holds `op`'s reply (after the steps of `script`, if any)."""
    if script is not None:
        sim.script(op, script)
    sim.fault(op, {"kind": "hold"})


# Streams whose call the platform holds open with nothing to hand out: a log tail with
# nothing appended, and calls whose reply is held.
HELD = {
    "tail_logs": ("vm.logs_stream", lambda sim: None, lambda web: web.tail_logs()),
    "tail_logs_bytes": ("vm.logs_stream", lambda sim: None, lambda web: web.tail_logs_bytes()),
    "exec_stream": ("exec", lambda sim: hold(sim, "exec", [{"reply": {"exit_code": 0}}]),
                    lambda web: web.exec_stream(["anything"])),
    "read_file_stream": ("vm.fs.read_stream", lambda sim: hold(sim, "vm.fs.read_stream", [{"reply": {"bytes_read": 3}}]),
                         lambda web: web.read_file_stream("/srv/f")),
}


@pytest.mark.parametrize("op, setup, start", HELD.values(), ids=HELD.keys())
async def test_a_stream_dropped_while_a_given_up_step_waits_lets_its_call_go(web, platform, op, setup, start):
    setup(platform)
    stream = await start(web)
    step = asyncio.ensure_future(stream.__anext__())
    loop = asyncio.get_running_loop()
    began = loop.time()
    while not platform.log(op):
        assert loop.time() - began < 5, "the call never reached the platform"
        await asyncio.sleep(0.01)
    await asyncio.sleep(0.05)  # the step waits for the platform now
    step.cancel()
    with pytest.raises(asyncio.CancelledError):
        await step
    # The step is kept for a next __anext__ that never comes: the stream goes.
    del stream
    gc.collect()
    given_up_at = loop.time()
    while not platform.log(op)[0]["notes"].get("client_stopped"):
        assert loop.time() - given_up_at < 0.5, "the dropped stream kept its call"
        await asyncio.sleep(0.01)
    # The client goes on serving.
    platform.reset()
    assert (await web.exec(["true"])).exit_code == 0
