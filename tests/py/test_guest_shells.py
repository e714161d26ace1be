"""Shells and the console against the simulator's agent: the plan each opening sends, the
session's input, control, output and exit code, its close after the input already accepted,
attaching and listing, and the errors of each step."""

import asyncio
import contextlib
import os
import time
from unittest.mock import ANY

import pytest
from conftest import calls_of, unclosed_warnings, until_one_waits

import _ze_sdk
from _ze_sdk import Conflict, Internal, NotFound

DEFAULT_SHELL = ["bash", "--rcfile", "/etc/ze/bashrc", "-i"]


def machine_id(sim, name="web"):
    return next(m["id"] for m in sim.model()["machines"] if m["name"] == name)


@pytest.fixture
def web(client, platform):
    return client.machines().connect(machine_id(platform))


def slots(entry):
    return entry["slots"]["count"], entry["slots"]["present"]


async def read_until(output, want):
    got = b""
    while want not in got:
        got += await asyncio.wait_for(output.__anext__(), 10)
    return got


async def drain(output):
    return b"".join([chunk async for chunk in output])


# ---- opening ----

@pytest.mark.parametrize("kwargs, plan", [
    ({}, {"cols": 80, "rows": 24, "mode": {"Create": {"command": DEFAULT_SHELL, "default_shell": True}},
          "env": []}),
    ({"command": []}, {"cols": 80, "rows": 24,
                       "mode": {"Create": {"command": DEFAULT_SHELL, "default_shell": True}}, "env": []}),
    ({"command": ("zsh",), "cols": 120, "rows": 40, "term": "xterm-256color", "env": {"B": "2", "A": "1"}},
     {"cols": 120, "rows": 40, "term": "xterm-256color",
      "mode": {"Create": {"command": ["zsh"], "default_shell": False}},
      "env": [{"name": "A", "value": "1"}, {"name": "B", "value": "2"}]}),
])
async def test_open_shell_sends_the_plan_and_the_agent_gets_the_returned_one(web, platform, kwargs, plan):
    session = await web.open_shell(**kwargs)
    async with session:
        assert session.exit_code() is None and session.id() >= 1
    (asked,) = calls_of(platform, "vm.shell")
    expected = {"vm_id": web.id(), "term": None, **plan}
    assert {k: asked["request"]["plan"].get(k) for k in expected} == expected
    (agent,) = platform.log("shell")
    assert agent["endpoint"] == "agent" and agent["request"] == asked["request"]["plan"]
    # Six slots always; the term's slot is absent when none was given.
    count, present = slots(agent)
    assert count == 6 and (3 in present) == ("term" in kwargs)
    (token,) = calls_of(platform, "vm.connect_token")
    assert token["request"]["audience"] == "Shell"


async def test_the_agent_opens_the_plan_the_platform_returned(web, platform):
    plan = {"vm_id": web.id(), "cols": 81, "rows": 24, "mode": {"Create": {"command": ["sh"],
                                                                           "default_shell": False}},
            "env": []}
    platform.script("vm.shell", [{"reply": {"plan": plan}}])
    session = await web.open_shell(command=["bash"])
    await session.close()
    (agent,) = platform.log("shell")
    assert agent["request"]["cols"] == 81 and agent["request"]["mode"]["Create"]["command"] == ["sh"]


@pytest.mark.parametrize("call, raised", [
    (lambda m: m.open_shell(command="bash"), TypeError),
    (lambda m: m.open_shell(env=os.environ), TypeError),
    (lambda m: m.open_shell(env={"A": 1}), TypeError),
    (lambda m: m.open_shell(cols=65536), OverflowError),
    (lambda m: m.attach_shell(-1), OverflowError),
    (lambda m: m.attach_shell(2 ** 32), OverflowError),
])
def test_arguments_are_refused_before_anything_is_sent(web, call, raised):
    with pytest.raises(raised):
        call(web)


# ---- a session's life ----

async def test_a_session_echoes_after_its_prompt_and_ends_with_its_exit_code(web, platform):
    session = await web.open_shell()
    output = session.output()
    assert await read_until(output, b"$ ") == b"$ "
    await session.write_text("ls\n")
    await session.write(bytearray(b"pwd\n"))
    assert (await read_until(output, b"pwd\n")).endswith(b"pwd\n")
    await session.resize(120, 40)
    await session.write_text("exit 3\n")
    await drain(output)
    assert session.exit_code() == 3
    for late in (session.write(b"x"), session.write_text("y"), session.resize(1, 1)):
        with pytest.raises(Conflict) as caught:
            await late
        assert str(caught.value) == "the shell session is closed"
    await session.close()  # a session the guest ended counts as closed
    await session.close()
    (agent,) = platform.log("shell")
    assert agent["notes"]["order"] == [["input", "ls\n"], ["input", "pwd\n"], ["resize", 120, 40],
                                       ["input", "exit 3\n"]]
    with pytest.raises(TypeError):
        await session.write("str is not bytes")


async def test_close_sends_every_accepted_write_first(web, platform):
    session = await web.open_shell()
    lines = [f"line {i}\n" for i in range(40)]
    await asyncio.gather(*(session.write_text(line) for line in lines))
    await session.close()
    output = session.output()  # the first output() works after close
    await drain(output)
    assert session.exit_code() == 0
    (agent,) = platform.log("shell")
    order = agent["notes"]["order"]
    assert order[-1] == ["close"] and sorted(i for _, i in order[:-1]) == sorted(lines)
    with pytest.raises(Conflict) as caught:
        session.output()
    assert str(caught.value) == "this shell session's output is already being read"


async def agent_notes(platform, until, timeout=10.0):
    """The notes of the one shell call, once `until(notes)` holds."""
    deadline = time.monotonic() + timeout
    while not until(notes := platform.log("shell")[0]["notes"]):
        assert time.monotonic() < deadline, f"the agent's notes never came to pass: {sorted(notes)}"
        await asyncio.sleep(0.05)
    return notes


def input_taken(notes):
    return notes.get("received", 0)


# A write given up while the machine took no input leaves the session to give its input up
# when dropped; a close that succeeded since is final all the same. The machine stops taking
# input again before the last write and the close, so both are still queued at the drop.
@pytest.mark.parametrize("closed", [True, False], ids=["closed", "unclosed"])
async def test_a_session_dropped_after_its_close_sends_the_close_though_a_write_was_given_up(
        web, platform, closed):
    platform.stall("shell")
    session = await web.open_shell()
    echoed = asyncio.ensure_future(drain(session.output()))  # the agent's echo never waits
    written = 0

    async def write(data):
        nonlocal written
        await session.write(data)
        written += len(data)

    waiting = await until_one_waits(lambda: write(b"x" * (16 << 10)))
    waiting.cancel()
    await asyncio.sleep(0.1)  # the runtime has the cancel: the write is given up
    (call,) = platform.log("shell")
    platform.credit(call, stalled=False)
    await agent_notes(platform, lambda notes: input_taken(notes) == written)
    platform.credit(call, stalled=True)
    while not platform.log("shell")[0]["notes"]["stalled"]:
        await write(b"y" * (1 << 20))
        await asyncio.sleep(0.1)
    await write(b"tail\n")
    if closed:
        await session.close()
    held = [session]
    del session
    assert await unclosed_warnings(held, "ShellSession") == ([] if closed else [ANY])
    if not closed:
        await agent_notes(platform, lambda notes: "client_reset" in notes)
        echoed.cancel()
        await asyncio.gather(echoed, return_exceptions=True)
        return
    await asyncio.sleep(1.0)
    assert "client_reset" not in platform.log("shell")[0]["notes"]
    platform.credit(call, stalled=False)
    await asyncio.wait_for(echoed, 10)
    notes = platform.log("shell")[0]["notes"]
    assert notes["order"][-2:] == [["input", "tail\n"], ["close"]] and "client_reset" not in notes
    assert input_taken(notes) == written


@pytest.mark.parametrize("steps, exit_code", [
    # The latest Exit is the session's code; Detached changes nothing.
    ([{"yield": {"Exit": {"code": 3}}}, {"yield": "Detached"}, {"yield": {"Exit": {"code": 7}}}], 7),
    ([{"yield": "Detached"}], None),
    ([{"bytes": "2420"}, {"reset": 1, "gap": 0.2}], None),
])
async def test_events_and_ends_of_a_scripted_session(web, platform, steps, exit_code):
    platform.script("shell", [{"reply": {"Attached": {"session": 5}}}, *steps])
    session = await web.open_shell()
    assert session.id() == 5
    await drain(session.output())
    assert session.exit_code() == exit_code
    with pytest.raises(Conflict):
        await session.write(b"late")
    await session.close()


# ---- input that nothing can carry, and a session that is over ----

AT_ONCE = 1.0  # how soon a write that nothing can carry must fail (s)


async def shell_call(platform, until, timeout=10.0):
    """The one shell call's log entry, once `until(entry)` holds."""
    deadline = time.monotonic() + timeout
    while not until(entry := platform.log("shell")[0]):
        assert time.monotonic() < deadline, (
            f"the call never came to pass: stream {entry['stream']}, session {entry['session']}")
        await asyncio.sleep(0.05)
    return entry


async def close_given_up(web, platform):
    """A close given up while it waits for room on the control lane, behind input the
    stalled stream holds: the input is reset, and the input lane has room."""
    platform.stall("shell")
    session = await web.open_shell()
    await session.write(b"x" * (3 << 20))  # past the window and the 1 MiB in flight
    (await until_one_waits(lambda: session.resize(100, 30))).cancel()
    closing = asyncio.ensure_future(session.close())
    done, _ = await asyncio.wait({closing}, timeout=0.5)
    assert not done, "the close went through: nothing held it"
    closing.cancel()
    await asyncio.gather(closing, return_exceptions=True)
    await shell_call(platform, lambda e: "reset_at" in e["stream"])
    return session


async def stopped_by_the_machine(web, platform):
    """The machine reads the input no more (STOP_SENDING) and keeps its side open; the
    client answers with a reset of its input."""
    platform.script("shell", [{"reply": {"Attached": {"session": 1}}}, {"stop": 0}, {"silence": None}])
    session = await web.open_shell()
    await shell_call(platform, lambda e: "reset_at" in e["stream"])
    return session


async def session_closed(web, platform):
    """The machine closes the session while output nobody reads holds the call back (its
    byte channel full), so that the call itself never learns of the close; the client
    closes the connection in answer."""
    chunks = [{"bytes": "2424"}] * 40
    platform.script("shell", [{"reply": {"Attached": {"session": 1}}}, *chunks, {"close": None, "code": 7}])
    session = await web.open_shell()
    await shell_call(platform, lambda e: "connection_closed_at" in e["session"])
    return session


@pytest.mark.parametrize("cut_off", [
    close_given_up,
    pytest.param(stopped_by_the_machine, marks=pytest.mark.xfail(
        strict=True, reason="the transport learns of a STOP_SENDING only when it next writes on the stream")),
    session_closed,
], ids=["close given up", "stop sending", "session closed"])
async def test_a_write_nothing_can_carry_fails_at_once_and_the_close_resolves(web, platform, cut_off):
    session = await cut_off(web, platform)
    for name, write in (("write", lambda: session.write(b"lost")), ("write_text", lambda: session.write_text("lost")),
                        ("resize", lambda: session.resize(90, 30))):
        began = time.monotonic()
        with pytest.raises(Conflict) as caught:
            await asyncio.wait_for(write(), 10)
        took = time.monotonic() - began
        assert str(caught.value) == "the shell session is closed", name
        assert took < AT_ONCE, f"{name} failed only after {took:.2f} s"
    assert await asyncio.wait_for(session.close(), 10) is None


@pytest.mark.parametrize("ending", ["closed", "exited"])
async def test_a_session_that_is_over_lets_its_stream_and_session_go_while_its_object_lives(
        web, platform, ending):
    session = await web.open_shell()
    output = session.output()
    await read_until(output, b"$ ")
    if ending == "closed":
        await session.close()
    else:
        await session.write_text("exit 5\n")
    await asyncio.wait_for(drain(output), 10)
    code = 0 if ending == "closed" else 5
    assert session.exit_code() == code
    # The input ends cleanly, and the direct session goes.
    entry = await shell_call(platform, lambda e: "ended_at" in e["session"])
    assert "fin_at" in entry["stream"] and "reset_at" not in entry["stream"], entry["stream"]
    with pytest.raises(Conflict):
        await session.write(b"late")
    assert session.exit_code() == code
    await session.close()


async def test_a_session_whose_output_was_dropped_still_takes_its_exit_after_its_input_is_lost(web, platform):
    platform.script("shell", [{"reply": {"Attached": {"session": 1}}}, {"stop": 0},
                              {"yield": {"Exit": {"code": 4}}, "gap": 0.5}, {"end": None}])
    session = await web.open_shell()
    output = session.output()
    del output  # taken and dropped
    await shell_call(platform, lambda e: "reset_at" in e["stream"])
    # The client learns of the stop when it next writes: its input is then lost.
    with contextlib.suppress(Conflict):
        await session.write(b"x")
    deadline = time.monotonic() + 10
    while session.exit_code() is None:
        assert time.monotonic() < deadline, "the Exit never reached the session"
        await asyncio.sleep(0.05)
    assert session.exit_code() == 4
    await session.close()


# ---- attach and list ----

async def test_list_and_attach_find_a_session_another_handle_left(web, platform):
    first = await web.open_shell(command=["top"])
    number = first.id()
    with pytest.raises(Conflict):
        await web.attach_shell(number)  # still attached to the first handle
    held = [first]
    del first
    assert await unclosed_warnings(held, "ShellSession") == [
        "unclosed ShellSession: call close() or use 'async with'"]
    for _ in range(100):
        listed = await web.list_shells()
        if not any(s.attached for s in listed):
            break
        await asyncio.sleep(0.05)
    assert [(s.id, s.command, s.attached, s.exited) for s in listed] == [
        (0, ["console"], False, False), (number, ["top"], False, False)]
    again = await web.attach_shell(number, cols=100)
    assert again.id() == number
    await again.close()
    with pytest.raises(NotFound):
        await web.attach_shell(number)  # it exited on close
    sessions = platform.control({"cmd": "shells"})["shells"][web.id()]
    assert [(s["id"], s["exited"]) for s in sessions] == [(0, False), (number, True)]
    plans = [e["request"]["plan"] for e in calls_of(platform, "vm.shell")]
    listing = next(p for p in plans if p["mode"] == "List")
    assert (listing["cols"], listing["rows"], listing.get("term"), listing["env"]) == (0, 0, None, [])
    attaches = [p for p in plans if p["mode"] == {"Attach": {"session": number}}]
    assert [(p["cols"], p["rows"], p.get("term"), p["env"]) for p in attaches] == [
        (80, 24, None, []), (100, 24, None, []), (80, 24, None, [])]


@pytest.mark.parametrize("call, reply, text", [
    ("open", {"Listed": {"sessions": []}}, "unexpected shell open response: Listed { sessions: [] }"),
    ("list", {"Attached": {"session": 4}}, "unexpected shell open response: Attached { session: 4 }"),
])
async def test_a_reply_of_the_wrong_kind_is_internal(web, platform, call, reply, text):
    platform.script("shell", [{"reply": reply}])
    with pytest.raises(Internal) as caught:
        await (web.open_shell() if call == "open" else web.list_shells())
    assert str(caught.value) == text


@pytest.mark.parametrize("error, raised", [
    ({"NotFound": {"resource": "Vm", "identifier": "shell session 9"}}, NotFound),
    ({"Conflict": {"message": "session 9 is attached to another client"}}, Conflict),
])
async def test_agent_errors_keep_their_class(web, platform, error, raised):
    platform.script("shell", [{"error": error}])
    with pytest.raises(raised) as caught:
        await web.attach_shell(9)
    assert str(caught.value).endswith(f"[{next(iter(error))}]")


# ---- the console ----

async def test_the_console_is_session_zero_as_a_byte_stream(web, platform):
    console = await web.open_console()
    assert isinstance(console, _ze_sdk.ByteStream)
    output = console.output()
    await read_until(output, b"$ ")
    await console.write(b"dmesg\n")
    assert (await read_until(output, b"dmesg\n")).endswith(b"dmesg\n")
    await console.close()
    await drain(output)
    (asked,) = calls_of(platform, "vm.shell")
    # No term: its slot is absent.
    assert asked["request"]["plan"] == {"vm_id": web.id(), "cols": 80, "rows": 24,
                                        "mode": {"Attach": {"session": 0}}, "env": []}


async def test_a_console_reply_of_the_wrong_kind_is_an_internal_error(web, platform):
    platform.script("shell", [{"reply": {"Listed": {"sessions": []}}}])
    with pytest.raises(Internal) as caught:
        await web.open_console()
    assert str(caught.value).startswith("internal server error (trace: ")
    assert str(caught.value).endswith("[InternalError]")
