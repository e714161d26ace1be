"""Following a machine's log captures live against the simulator: raw chunks, text lines,
the long-line cut, and the quiet end."""

import asyncio

import pytest

from _ze_sdk import LogStream, MachineTailLogsBytesStream, MachineTailLogsStream


def web_id(sim):
    return next(m["id"] for m in sim.model()["machines"] if m["name"] == "web")


@pytest.fixture
def web(client, platform):
    return client.machines().connect(web_id(platform))


def append(sim, data, stream="Workload"):
    answer = sim.control({"cmd": "guest", "machine": "web",
                          "append_log": {"stream": stream, "hex": data.hex()}})
    assert answer["ok"], answer


def end(sim, stream="Workload"):
    assert sim.control({"cmd": "guest", "machine": "web", "end_log": stream})["ok"]


async def test_bytes_arrive_as_written(web, platform):
    for chunk in (b"a\n", b"", b"b", b"c\n", b"\xff\n"):
        append(platform, chunk)
    end(platform)
    stream = await web.tail_logs_bytes()
    assert isinstance(stream, MachineTailLogsBytesStream)
    assert [c async for c in stream] == [b"a\n", b"b", b"c\n", b"\xff\n"]
    with pytest.raises(StopAsyncIteration):
        await stream.__anext__()


async def test_each_stream_names_its_capture(web, platform):
    for stream in ("Kernel", "Platform", "Diagnostic", "Workload"):
        append(platform, stream.encode(), stream)
        end(platform, stream)
    cases = [(None, b"Workload", 3), (LogStream.WORKLOAD, b"Workload", 3), ("kernel", b"Kernel", 0),
             (LogStream.PLATFORM, b"Platform", 2), ("diagnostic", b"Diagnostic", 4)]
    for given, data, index in cases:
        assert [c async for c in await web.tail_logs_bytes(given)] == [data]
        entry = platform.log("vm.logs_stream")[-1]
        assert entry["slots"]["count"] == 2
        assert entry["slots"]["nested"]["1"] == {"count": 0, "present": [], "variant": index}
    before = len(platform.log("vm.logs_stream"))
    with pytest.raises(ValueError) as caught:
        web.tail_logs("stdout")
    assert str(caught.value).startswith("`stdout` is not a LogStream")
    assert len(platform.log("vm.logs_stream")) == before


async def test_lines_are_cut_at_line_feeds(web, platform):
    for chunk in (b"a\r\nb\n", b"par", b"tial\nx\r\r\n\xc3", b"\xa9\n\xffA\n\n", b"tail\r"):
        append(platform, chunk)
    end(platform)
    stream = await web.tail_logs()
    assert isinstance(stream, MachineTailLogsStream)
    assert [line async for line in stream] == ["a", "b", "partial", "x\r", "é", "\ufffdA", "", "tail\r"]


async def test_a_line_without_end_is_cut_at_one_mebibyte(web, platform):
    mib = 1048576
    append(platform, b"x" * (mib - 1) + "€".encode() + b"rest\n")
    # The limit is on the line without its end: a whole mebibyte and CR LF is one line.
    append(platform, b"y" * mib + b"\r\n")
    append(platform, b"next\n")
    end(platform)
    lines = [line async for line in await web.tail_logs()]
    assert [len(line) for line in lines] == [mib - 1, 5, mib, 4]
    assert lines[1] == "€rest" and lines[3] == "next"


async def test_live_appends_and_a_quiet_end(web, platform):
    stream = await web.tail_logs()
    waiting = asyncio.ensure_future(stream.__anext__())
    await asyncio.sleep(0.1)
    assert not waiting.done()
    append(platform, b"late line\n")
    assert await asyncio.wait_for(waiting, 5) == "late line"
    append(platform, b"unterminated")
    end(platform)
    assert [line async for line in stream] == ["unterminated"]


@pytest.mark.parametrize("ending", [
    [{"error": {"NotFound": {"resource": "Vm", "identifier": "x"}}}],
    [{"reset": 3, "gap": 0.2}],
    [{"raw": "ffff"}],
])
async def test_every_failure_ends_quietly(web, platform, ending):
    steps = [{"yield": {"data": b"one\npart".hex()}}, {"yield": {"data": ""}}] + ending
    platform.script("vm.logs_stream", steps)
    assert [c async for c in await web.tail_logs_bytes()] == [b"one\npart"]
    platform.script("vm.logs_stream", steps)
    assert [line async for line in await web.tail_logs()] == ["one", "part"]


async def test_a_gone_machine_ends_the_tail(web, platform):
    await web.delete()
    assert [c async for c in await web.tail_logs_bytes()] == []
