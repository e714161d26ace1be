"""Commands in a machine against the simulator: collected runs mirrored to this process's
stdout and stderr, checked runs, streamed runs, spawned processes, and the direct connection
they need."""

import os

import pytest

from _ze_sdk import CommandFailed, ExecChunk, ExecResult, NotFound, Unavailable


def web_id(sim):
    return next(m["id"] for m in sim.model()["machines"] if m["name"] == "web")


@pytest.fixture
def web(client, platform):
    return client.machines().connect(web_id(platform))


def yields(*parts):
    """Script steps: one agent yield per (stdout, stderr) pair of bytes."""
    return [{"yield": {"stdout": out.hex(), "stderr": err.hex()}} for out, err in parts]


def values(record):
    return tuple(getattr(record, k) for k in record.keys())


def slots(entry):
    return entry["slots"]["count"], entry["slots"]["present"]


async def test_collected_runs_mirror_and_return_output(web, platform, capfd):
    result = await web.exec(["echo", "hello", "world"])
    assert isinstance(result, ExecResult) and values(result) == (0, "hello world\n", "")
    assert capfd.readouterr() == ("hello world\n", "")

    result = await web.shell("echo out; echo err >&2; exit 3", working_dir="/srv")
    assert (result.exit_code, result.stdout, result.stderr) == (3, "out\n", "err\n")
    assert capfd.readouterr() == ("out\n", "err\n")

    plain, in_dir = platform.log("exec")
    # No working directory: two slots; with one, three. Only the agent sees the run.
    assert slots(plain) == (2, [0, 1]) and slots(in_dir) == (3, [0, 1, 2])
    assert plain["endpoint"] == in_dir["endpoint"] == "agent"
    assert in_dir["request"]["command"] == ["bash", "-c", "echo out; echo err >&2; exit 3"]
    assert in_dir["notes"]["working_dir"] == "/srv"
    assert not any(e["op"] == "exec" for e in platform.log() if e["endpoint"] == "platform")


async def test_output_is_decoded_once_at_the_end(web, platform, capfdbinary):
    # "é" split across two yields, an invalid byte, and a yield with only stderr.
    platform.script("exec", yields((b"caf\xc3", b""), (b"\xa9 \xff\n", b""), (b"", b"oops\n"))
                    + [{"reply": {"exit_code": 0}}])
    result = await web.exec(["anything"])
    assert result.stdout == "café \ufffd\n" and result.stderr == "oops\n"
    # The mirror writes the bytes as they came, each part whole.
    assert capfdbinary.readouterr() == (b"caf\xc3\xa9 \xff\n", b"oops\n")


async def test_checked_runs_raise_with_the_command(web):
    assert (await web.exec(["bash", "-c", "exit 3"])).exit_code == 3
    cases = [
        (web.exec_checked(["bash", "-c", "exit 3"]),
         'command ["bash", "-c", "exit 3"] in None exited with 3 [ExecFailed]'),
        (web.shell_checked("exit 1", "/srv"),
         'command ["bash", "-c", "exit 1"] in Some("/srv") exited with 1 [ExecFailed]'),
        (web.exec_checked(["echo", 'a "quoted"\tword\\']),
         None),
    ]
    for awaitable, text in cases:
        if text is None:
            assert (await awaitable).stdout == 'a "quoted"\tword\\\n'
            continue
        with pytest.raises(CommandFailed) as caught:
            await awaitable
        assert str(caught.value) == text
    escaped = web.exec_checked(["bash", "-c", 'echo "x"; exit 2'], 'C:\\a "b"')
    with pytest.raises(CommandFailed) as caught:
        await escaped
    assert str(caught.value) == ('command ["bash", "-c", "echo \\"x\\"; exit 2"] in '
                                 'Some("C:\\\\a \\"b\\"") exited with 2 [ExecFailed]')


async def test_commands_are_sent_as_given(web, platform):
    with pytest.raises(TypeError) as caught:
        web.exec("echo hi")
    assert str(caught.value) == "argument 'command': Can't extract `str` to `Vec`"
    with pytest.raises(TypeError):
        web.exec(["echo", 1])
    assert (await web.exec(("echo", "-n"))).stdout == "-n\n"
    assert (await web.shell("echo hi")).stdout == "hi\n"
    await web.exec([])
    sent = [e["request"]["command"] for e in platform.log("exec")]
    assert sent == [["echo", "-n"], ["bash", "-c", "echo hi"], []]


async def test_exec_stream_yields_every_piece_then_the_exit_code(web, platform, capfd):
    platform.script("exec", yields((b"a\xc3", b""), (b"", b""), (b"\xa9", b"e")) + [{"reply": {"exit_code": 7}}])
    stream = await web.exec_stream(["anything"])
    chunks = [c async for c in stream]
    assert all(isinstance(c, ExecChunk) for c in chunks)
    assert [values(c) for c in chunks] == [(b"a\xc3", b"", None), (b"", b"", None), (b"\xa9", b"e", None),
                                           (b"", b"", 7)]
    assert [c.exit_code for c in chunks] == [None, None, None, 7]
    with pytest.raises(StopAsyncIteration):
        await stream.__anext__()
    assert capfd.readouterr() == ("", "")

    platform.script("exec", [{"reply": {"exit_code": 0}}])
    assert [values(c) async for c in await web.exec_stream(["true"])] == [(b"", b"", 0)]


@pytest.mark.parametrize("ending", [
    [{"error": {"NotFound": {"resource": "Vm", "identifier": "x"}}}],
    # A reset may discard what was not read yet: it waits for the first piece to land.
    [{"reset": 5, "gap": 0.2}],
    [{"end": None}],
])
async def test_exec_stream_raises_when_the_run_ends_without_an_exit_code(web, platform, ending):
    platform.script("exec", yields((b"partial", b"")) + ending)
    stream = await web.exec_stream(["anything"])
    assert values(await stream.__anext__()) == (b"partial", b"", None)
    with pytest.raises((NotFound, Unavailable)):
        await stream.__anext__()
    with pytest.raises(StopAsyncIteration):
        await stream.__anext__()


async def test_without_a_direct_connection_only_spawn_works(web, platform):
    # The platform has no certificate of the agent yet.
    platform.script("vm.connect_token", [{"reply": {
        "endpoint": "https://127.0.0.1:9/rpc", "jwt": "x", "cert_fingerprint_sha256": None,
        "expires_at_ms": 0, "bid": 7}}])
    text = "not ready: VM connection is not ready: agent cert fingerprint not yet registered with host [NotReady]"
    for awaitable in (web.exec(["true"]), web.shell_checked("true"), web.exec_stream(["true"])):
        with pytest.raises(Unavailable) as caught:
            await awaitable
        assert str(caught.value) == text
    assert platform.log("exec") == []
    pid = await web.spawn(["sleep", "100"], "/tmp")
    guest = platform.control({"cmd": "guest", "machine": "web"})
    assert guest["spawned"] == [{"pid": pid, "command": ["sleep", "100"], "working_dir": "/tmp"}]


async def test_spawn_is_retried_under_one_key(web, platform):
    platform.fault("vm.spawn", {"kind": "reset", "code": 0, "stage": "reply"}, attempt=1)
    pid = await web.spawn(["daemon"])
    first, second = platform.log("vm.spawn")
    key = [v for k, v in first["headers"] if k == "idempotency-key"]
    assert key and key == [v for k, v in second["headers"] if k == "idempotency-key"]
    assert slots(second) == (2, [0, 1])
    spawned = platform.control({"cmd": "guest", "machine": "web"})["spawned"]
    assert [p["pid"] for p in spawned] == [pid]


async def test_a_failing_mirror_still_returns_the_result(web, platform, capfd):
    # fd 1 open read-only: every write to it fails, the run does not.
    saved = os.dup(1)
    read_only = os.open(os.devnull, os.O_RDONLY)
    os.dup2(read_only, 1)
    try:
        result = await web.shell("echo one; echo two >&2; echo three")
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        os.close(read_only)
    assert (result.exit_code, result.stdout, result.stderr) == (0, "one\nthree\n", "two\n")
    # Mirroring stopped for the whole run at the first failure.
    assert capfd.readouterr().err == ""
