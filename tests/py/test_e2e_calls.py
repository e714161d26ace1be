"""Unary calls end to end: `regions().list()` and `me()` over WebTransport to the simulator."""

import asyncio
import os
import re
import subprocess
import sys
import textwrap
import uuid

import pytest
from conftest import calls_of, header, quiesce

import _ze_sdk

SLUGS = ["us-west-1", "eu-central-1", "ap-south-1"]


async def until(condition, timeout=5.0):
    deadline = asyncio.get_running_loop().time() + timeout
    while not condition():
        assert asyncio.get_running_loop().time() < deadline, "condition not reached in time"
        await asyncio.sleep(0.01)


async def test_regions_arrive_as_records(client):
    regions = await client.regions().list()
    assert type(regions) is list and all(type(r) is _ze_sdk.Region for r in regions)
    assert [r.slug for r in regions] == SLUGS
    first = regions[0]
    assert first.keys() == ["id", "slug", "display_name", "status"]
    assert first.to_dict() == {
        "id": first.id, "slug": "us-west-1", "display_name": "US West 1", "status": "active",
    }
    assert str(uuid.UUID(first.id)) == first.id  # lower-case, hyphenated
    assert first["status"] == "active" and regions[2].get("status") == "provisioning"
    assert repr(first) == (
        f"Region(id='{first.id}', slug='us-west-1', display_name='US West 1', status='active')"
    )
    # The same account answers the same way: the records compare by value.
    assert [r.to_dict() for r in await client.regions().list()] == [r.to_dict() for r in regions]


async def test_me_arrives_as_a_record(client):
    me = await client.me()
    assert type(me) is _ze_sdk.Me
    assert me.keys() == ["id", "username", "email"]
    assert (me.username, me.email) == ("sim-user", "sim-user@example.test")
    assert str(uuid.UUID(me.id)) == me.id
    assert me.to_dict() == {"id": me.id, "username": "sim-user", "email": "sim-user@example.test"}


async def test_each_call_is_one_request_with_the_credential(client, platform):
    await client.regions().list()
    await client.me()
    log = platform.log()
    assert [(e["op"], e["request"]) for e in log] == [("region.list", {}), ("me", {})]
    for entry in log:
        assert header(entry, "authorization") == "Bearer sim-token"
        assert header(entry, "x-ze-client-version") == "0.1.0"
    keys = [header(e, "idempotency-key") for e in log]
    assert len(set(keys)) == 2, "every logical call has its own idempotency key"


async def test_transport_failures_are_retried_under_one_idempotency_key(client, platform):
    platform.fault("region.list", {"kind": "reject", "retryable": True, "detail": "busy"}, attempt=1)
    platform.fault("region.list", {"kind": "reset", "code": 3}, attempt=2)
    assert [r.slug for r in await client.regions().list()] == SLUGS
    attempts = calls_of(platform, "region.list")
    assert [e["attempt"] for e in attempts] == [1, 2, 3]
    assert len({header(e, "idempotency-key") for e in attempts}) == 1
    assert len({header(e, "x-request-id") for e in attempts}) == 3


OPERATION_ID = re.compile(r"rpc-[0-9a-f]{32}")
REQUEST_ID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")


async def test_every_attempt_of_every_call_carries_fresh_ids_and_nothing_more(client, platform):
    # A retried unary call, streaming calls on the platform, and a run on the machine's agent
    # (the capability's unary mint, then the agent's own stream).
    platform.fault("region.list", {"kind": "reject", "retryable": True, "detail": "busy"}, attempt=1)
    await client.regions().list()
    web = client.machines().connect(
        next(m["id"] for m in platform.model()["machines"] if m["name"] == "web"))
    await web.write_file("/srv/ids.txt", "ids")
    assert await web.read_file("/srv/ids.txt") == "ids"
    await web.exec(["true"])
    log = platform.log()
    assert {"region.list", "vm.fs.write_bytes", "vm.fs.read_bytes", "vm.connect_token",
            "exec"} <= {e["op"] for e in log}
    unary = {"region.list", "vm.connect_token"}
    for entry in log:
        names = [name for name, _ in entry["headers"]]
        expected = {"authorization", "x-request-id", "x-ze-operation-id"}
        if entry["endpoint"] != "agent":
            expected.add("x-ze-client-version")  # the agent takes the capability alone
        if entry["op"] in unary:
            expected.add("idempotency-key")
        assert sorted(names) == sorted(expected), entry["op"]
        assert OPERATION_ID.fullmatch(header(entry, "x-ze-operation-id")), entry["op"]
        assert REQUEST_ID.fullmatch(header(entry, "x-request-id")), entry["op"]
    assert len({header(e, "x-ze-operation-id") for e in log}) == len(log)
    assert len({header(e, "x-request-id") for e in log}) == len(log)


# ZE_CLIENT_VERSION as set, and the "x-ze-client-version" the platform receives (None: none).
CLIENT_VERSIONS = {
    "white space trimmed": ("\u00a0\u2003" "2.0.1\u3000", "2.0.1"),
    "blank": ("\u2003 ", "0.1.0"),
    "not UTF-8": (b"2.0\xff", "0.1.0"),
    "beyond ASCII": ("1.0-\u03b2", None),
    "a control character": ("1.0\x01", None),
}


@pytest.mark.parametrize("value,sent", CLIENT_VERSIONS.values(), ids=CLIENT_VERSIONS.keys())
async def test_the_client_version_sent(platform, monkeypatch, value, sent):
    if isinstance(value, bytes):
        monkeypatch.setitem(os.environb, b"ZE_CLIENT_VERSION", value)
    else:
        monkeypatch.setenv("ZE_CLIENT_VERSION", value)
    client = _ze_sdk.Client(token="version-test", base_url=platform.base_url)
    await client.me()  # a version that cannot be sent is left out; the call goes ahead
    (entry,) = calls_of(platform, "me", token="version-test")
    assert header(entry, "x-ze-client-version") == sent


async def test_a_session_the_server_ends_is_replaced(client, platform):
    assert (await client.me()).username == "sim-user"
    platform.fault("region.list", {"kind": "close_session"}, attempt=1)
    assert [r.slug for r in await client.regions().list()] == SLUGS
    assert (await client.me()).username == "sim-user"


async def test_a_thousand_concurrent_calls_on_one_client(client, platform):
    regions = client.regions()
    results = await asyncio.wait_for(asyncio.gather(*(regions.list() for _ in range(1000))), 60)
    assert len(results) == 1000
    assert all([r.slug for r in result] == SLUGS for result in results)
    assert len(calls_of(platform, "region.list")) == 1000


async def test_cancelling_a_held_call(client, platform, unraisable):
    platform.fault("region.list", {"kind": "hold"})
    held = client.regions().list()
    await until(lambda: calls_of(platform, "region.list"))
    assert not held.done()
    held.cancel()
    with pytest.raises(asyncio.CancelledError):
        await held
    # The platform, which would hold the reply for ever, sees the client let its stream go
    # at the cancel.
    await until(lambda: calls_of(platform, "region.list")[0]["notes"].get("client_stopped"),
                timeout=0.5)
    # The client goes on serving, on the same session.
    platform.fault("region.list", None)
    assert [r.slug for r in await client.regions().list()] == SLUGS
    assert (await client.me()).username == "sim-user"
    assert unraisable == []


# A session takes 127 calls at once beside its own stream: this many held calls fill it.
SESSION_STREAMS = 127
NO_SUCH_SNAPSHOT = "01890a5d-ac96-774b-bcce-b302099a8057"


async def next_of(stream):
    return await (await stream).__anext__()


# Calls given up while they wait for a stream: the creates and restores, which read on to the
# reply of a request once it is sent, as well as a plain call.
UNSENT = {
    "create": ("vm.build_commit", lambda c: c.machines().create(
        _ze_sdk.CreateMachineOptions(name="orphan", ready_wait_ms=0))),
    "create_stream": ("vm.build_commit", lambda c: next_of(c.machines().create_stream(
        _ze_sdk.CreateMachineOptions(name="orphan", ready_wait_ms=0)))),
    "restore": ("vm.vcs.restore", lambda c: c.snapshots().restore(NO_SUCH_SNAPSHOT)),
    "region list": ("region.list", lambda c: c.regions().list()),
}


@pytest.mark.parametrize("op, start", UNSENT.values(), ids=UNSENT.keys())
async def test_a_call_given_up_before_it_has_a_stream_is_never_sent(platform, unraisable, op, start):
    token = f"full-session-{op}"
    client = _ze_sdk.Client(token=token, base_url=platform.base_url)
    platform.fault("billing.status", {"kind": "hold"})
    held = [asyncio.ensure_future(client.usage().summary()) for _ in range(SESSION_STREAMS)]
    await until(lambda: len(calls_of(platform, "billing.status", token)) == SESSION_STREAMS)
    waiting = asyncio.ensure_future(start(client))
    await asyncio.sleep(0.3)
    assert not waiting.done()
    waiting.cancel()
    with pytest.raises(asyncio.CancelledError):
        await waiting
    # The held calls go, and the session has room again: the call given up has sent nothing,
    # and sends nothing later.
    for call in held:
        call.cancel()
    await asyncio.gather(*held, return_exceptions=True)
    platform.fault("billing.status", None)
    assert (await client.me()).username == "sim-user"
    await asyncio.sleep(0.3)
    assert calls_of(platform, op, token) == []
    assert not [m for m in platform.model()["machines"] if m["name"] == "orphan"]
    assert unraisable == []


def web_of(client, platform):
    """A handle of the simulator's machine "web"."""
    web_id = next(m["id"] for m in platform.model()["machines"] if m["name"] == "web")
    return client.machines().connect(web_id)


async def give_up_held(platform, op, start):
    """Starts `start`, waits for its call of `op` (held by the platform), cancels it and
    waits for the platform to see the client let that call go."""
    held = asyncio.ensure_future(start)
    await until(lambda: platform.log(op))
    held.cancel()
    with pytest.raises(asyncio.CancelledError):
        await held
    await until(lambda: platform.log(op)[0]["notes"].get("client_stopped"), timeout=0.5)


# What a machine's agent is asked to open.
AGENT_OPS = ("exec", "shell", "port_forward", "udp_port_forward")

# Machine operations whose first call the platform holds: a caller that gives one up takes
# the call with it (a start makes no machine to name).
GIVEN_UP = {
    "start": ("vm.start", lambda web: web.start()),
    "open a shell": ("vm.shell", lambda web: web.open_shell()),
    "connect a port": ("vm.port_forward", lambda web: web.connect_port(7)),
    "connect a UDP port": ("vm.udp_port_forward", lambda web: web.connect_udp_port(7)),
}


@pytest.mark.parametrize("op, start", GIVEN_UP.values(), ids=GIVEN_UP.keys())
async def test_cancelling_a_held_machine_operation(client, platform, unraisable, op, start):
    platform.fault(op, {"kind": "hold"})
    await give_up_held(platform, op, start(web_of(client, platform)))
    # Nothing follows the call it gave up: no attempt, no dial of the agent.
    await asyncio.sleep(0.2)
    assert len(calls_of(platform, op)) == 1
    assert not [e for e in platform.log() if e["op"] in ("vm.connect_token", *AGENT_OPS)]
    assert unraisable == []


# Operations that reach the machine's agent over a direct connection, whose capability
# ("vm.connect_token") the platform holds: a caller that gives one up takes that call with it
# (no attempt after it) and opens nothing on the agent.
DIRECT = {
    "exec": lambda web: web.exec(["true"]),
    "exec_checked": lambda web: web.exec_checked(["true"]),
    "shell": lambda web: web.shell("true"),
    "shell_checked": lambda web: web.shell_checked("true"),
    "exec_stream": lambda web: web.exec_stream(["true"]),
    "open_shell": lambda web: web.open_shell(),
    "open_console": lambda web: web.open_console(),
    "connect_port": lambda web: web.connect_port(7),
    "connect_udp_port": lambda web: web.connect_udp_port(7),
}


@pytest.mark.parametrize("start", DIRECT.values(), ids=DIRECT.keys())
async def test_cancelling_an_operation_held_at_its_capability(client, platform, unraisable, start):
    platform.fault("vm.connect_token", {"kind": "hold"})
    await give_up_held(platform, "vm.connect_token", start(web_of(client, platform)))
    await asyncio.sleep(0.2)
    assert len(platform.log("vm.connect_token")) == 1
    assert not [e for e in platform.log() if e["op"] in AGENT_OPS]
    assert unraisable == []


# Dials whose stream the agent accepts but never answers: the caller that gives up lets the
# stream go at once.
AGENT_HELD = {
    "open_shell": ("shell", lambda web: web.open_shell()),
    "open_console": ("shell", lambda web: web.open_console()),
    "connect_port": ("port_forward", lambda web: web.connect_port(7)),
    "connect_udp_port": ("udp_port_forward", lambda web: web.connect_udp_port(7)),
}


@pytest.mark.parametrize("op, start", AGENT_HELD.values(), ids=AGENT_HELD.keys())
async def test_cancelling_a_dial_held_at_the_agents_answer(client, platform, unraisable, op, start):
    platform.fault(op, {"kind": "hold"})
    await give_up_held(platform, op, start(web_of(client, platform)))
    assert len(platform.log(op)) == 1
    assert unraisable == []


async def test_cancelling_a_call_whose_reply_comes_later(client, platform, unraisable):
    platform.fault("me", {"kind": "delay", "seconds": 0.1})
    late = client.me()
    await until(lambda: calls_of(platform, "me"))
    late.cancel()
    waiting = asyncio.ensure_future(late)
    await asyncio.sleep(0.25)  # the reply has arrived by now, for nobody
    assert waiting.cancelled()
    platform.fault("me", None)
    assert (await client.me()).username == "sim-user"
    assert unraisable == []


async def test_a_task_cancelled_while_awaiting_a_call(client, platform):
    platform.fault("me", {"kind": "hold"})
    task = asyncio.ensure_future(client.me())
    await until(lambda: calls_of(platform, "me"))
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    with pytest.raises(asyncio.TimeoutError):
        await asyncio.wait_for(client.me(), 0.1)


def test_interpreter_exits_cleanly_with_calls_in_flight(platform):
    # Held calls never answer and a daemon thread keeps starting more, while the main
    # thread exits: the exit hook stops the runtime before finalisation, and no runtime
    # thread takes the interpreter lock afterwards.
    platform.fault("me", {"kind": "hold"})
    code = """
        import asyncio, json, os, socket, threading, time
        import _ze_sdk

        client = _ze_sdk.Client(token="t", base_url=os.environ["SIM_URL"])
        started = threading.Event()

        async def spam():
            held = [client.me() for _ in range(50)]
            while True:
                calls = [client.regions().list() for _ in range(100)]
                started.set()
                await asyncio.gather(*calls)

        def me_in_flight():
            # Exit only once a held call has reached the simulator: on a loaded machine the
            # first connect can take longer than any fixed pause.
            with socket.create_connection(("127.0.0.1", int(os.environ["SIM_CONTROL"]))) as c:
                c.sendall(b'{"cmd": "log"}\\n')
                log = json.loads(c.makefile("rb").readline())["log"]
            return any(e.get("op") == "me" and ["authorization", "Bearer t"] in e["headers"]
                       for e in log)

        threading.Thread(target=lambda: asyncio.run(spam()), daemon=True).start()
        started.wait(10)
        deadline = time.monotonic() + 20
        while not me_in_flight() and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.1)
        print("exiting")
    """
    env = dict(os.environ, ZE_TLS_CA_FILE=platform.ca_file, SIM_URL=platform.base_url,
               SIM_CONTROL=str(platform.control_port))
    for _ in range(2):
        result = subprocess.run(
            [sys.executable, "-X", "dev", "-c", textwrap.dedent(code)],
            capture_output=True, text=True, timeout=60, env=env,
        )
        assert result.returncode == 0, result.stderr
        assert result.stdout.strip() == "exiting"
        assert "Fatal Python error" not in result.stderr
    quiesce(platform)
    assert calls_of(platform, "me", token="t"), "no call was in flight"


async def test_a_call_cancelled_between_attempts_sends_nothing_more(client, platform):
    # Every open is refused as retryable. The backoffs before attempts 2, 3 and 4 are about
    # 0.1, 0.4 and 1.6 s: whichever attempt the cancel lands after, a call left running
    # would make the next one within the wait below.
    platform.fault("region.list", {"kind": "reject", "retryable": True, "detail": "busy"})
    call = client.regions().list()
    await until(lambda: calls_of(platform, "region.list"))
    call.cancel()
    await asyncio.sleep(0.05)
    made = len(calls_of(platform, "region.list"))
    await asyncio.sleep(0.5)
    assert len(calls_of(platform, "region.list")) == made <= 2
