"""A program's exit: what the platform hears of the calls it leaves, an exit that no stalled
read of the client's holds up, writes still in flight on a loop that runs on, which arrive
whole, a write on a loop left stopped, which arrives whole unless its caller cancelled it, a
switch given up with its upload, a shell kept whose close succeeds during the exit, heard out
from then, and a closed stream nobody reads that a slow service still reads to its end,
whether the program exits or runs on without its client.

Each case runs a program of its own in a subprocess against the simulator, with a
credential of its own, so that its calls are told apart from those of other tests."""

from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
import textwrap
import time
import uuid

import pytest
from conftest import calls_of

HELD = 5
# How soon the platform must hear every held call end once the program is told to exit: far
# below its idle timeout (30 s), which is when it would let them go on its own.
LET_GO = 5.0
EXIT = 10.0  # how long a program may take to exit once told to (s)

# The program: HELD calls the platform holds, then an exit with them still pending, taken
# after a line on stdin (or SIGINT) in one of three ways.
HELD_PROGRAM = """
    import asyncio, os, sys, threading
    import _ze_sdk

    client = _ze_sdk.Client(token=os.environ["TOKEN"], base_url=os.environ["SIM_URL"])
    mode = os.environ["MODE"]

    async def main():
        regions = client.regions()
        tasks = [asyncio.ensure_future(regions.list()) for _ in range({held})]
        if mode == "run":
            # Returns with the calls pending: asyncio.run cancels them on its way out.
            line = asyncio.Event()
            asyncio.get_running_loop().add_reader(sys.stdin, line.set)
            print("ready", flush=True)
            await line.wait()
        else:
            print("ready", flush=True)
            await asyncio.Event().wait()

    if mode == "daemon":
        # The loop runs on when the interpreter exits: its calls are never cancelled.
        threading.Thread(target=asyncio.run, args=(main(),), daemon=True).start()
        sys.stdin.readline()
    else:
        try:
            asyncio.run(main())
        except KeyboardInterrupt:
            pass
""".format(held=HELD)


# Ctrl-C as a program run from a terminal has it: a runner started in the background (a
# shell's `&` job) ignores SIGINT, and so would every program it starts.
CTRL_C = "import signal; signal.signal(signal.SIGINT, signal.default_int_handler)\n"


def start_python(code: str, env: dict[str, str]) -> subprocess.Popen[str]:
    return subprocess.Popen([sys.executable, "-c", CTRL_C + textwrap.dedent(code)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=dict(os.environ, **env))


def finish(program: subprocess.Popen[str], timeout: float) -> tuple[str, str]:
    """What the program wrote, once it has exited; killed if it takes longer than `timeout`."""
    try:
        return program.communicate(timeout=timeout)
    finally:
        if program.poll() is None:
            program.kill()
            program.communicate()


def wait_until(check, timeout: float, what: str) -> None:
    deadline = time.monotonic() + timeout
    while not check():
        assert time.monotonic() < deadline, what
        time.sleep(0.02)


@pytest.mark.parametrize("mode", ["run", "sigint", "daemon"])
def test_an_exit_with_calls_pending_lets_them_go_and_closes_the_connection(platform, mode):
    token = f"exit-{uuid.uuid4()}"
    platform.fault("region.list", {"kind": "hold"})
    closes_before = len(platform.control({"cmd": "closes"})["closes"])
    program = start_python(HELD_PROGRAM, {"TOKEN": token, "SIM_URL": platform.base_url, "MODE": mode})
    try:
        assert program.stdout.readline().strip() == "ready"
        wait_until(lambda: len(calls_of(platform, "region.list", token)) == HELD, 10.0,
                   "the calls did not reach the platform")
        told = time.monotonic()
        if mode == "sigint":
            program.send_signal(signal.SIGINT)
        else:
            program.stdin.write("exit\n")
            program.stdin.flush()
        _, stderr = program.communicate(timeout=EXIT)
    finally:
        if program.poll() is None:
            program.kill()
            program.communicate()
    assert program.returncode == 0, stderr
    assert "Traceback" not in stderr, stderr

    # Each held call is stopped by the client, not cancelled by the session's end alone.
    wait_until(lambda: all("client_stopped" in e["notes"] for e in calls_of(platform, "region.list", token)),
               max(0.0, told + LET_GO - time.monotonic()), "a held call was not let go")
    wait_until(lambda: len(platform.control({"cmd": "closes"})["closes"]) > closes_before,
               max(0.0, told + LET_GO - time.monotonic()), "the session was not closed")
    assert len(calls_of(platform, "region.list", token)) == HELD  # and nothing was sent again


CA_PROGRAM = """
    import asyncio, os, time
    import _ze_sdk

    def client(ca_file):
        os.environ["ZE_TLS_CA_FILE"] = ca_file
        return _ze_sdk.Client(token="sim-token", base_url=os.environ["SIM_URL"])

    async def main():
        # A CA file that never ends: each build waits on its read, and is given up.
        clients, tries = (int(n) for n in os.environ["STUCK"].split("x"))
        for c in [client(os.environ["FIFO"]) for _ in range(clients)]:
            for _ in range(tries):
                try:
                    await asyncio.wait_for(c.me(), 0.3)
                except asyncio.TimeoutError:
                    pass
        # The runtime goes on serving every other client.
        me = await asyncio.wait_for(client(os.environ["CA_FILE"]).me(), 10)
        print("me", type(me).__name__, flush=True)

    asyncio.run(main())
    print("returned", time.monotonic(), flush=True)
"""


# Clients whose CA file never ends, and how often each is given up: four clients, more
# clients than the blocking pool has threads (each read holds only a thread of its own), or
# one client given up more often than that (its builds share one read).
@pytest.mark.parametrize("stuck", ["4x1", "12x1", "1x10"])
def test_a_ca_file_read_given_up_holds_neither_the_runtime_nor_the_exit(platform, tmp_path, stuck):
    fifo = tmp_path / "ca.pem"
    os.mkfifo(fifo)
    program = start_python(CA_PROGRAM, {"FIFO": str(fifo), "CA_FILE": platform.ca_file,
                                        "SIM_URL": platform.base_url, "STUCK": stuck})
    stdout, stderr = finish(program, 20)
    ended = time.monotonic()
    assert program.returncode == 0, stderr
    lines = stdout.splitlines()
    assert lines[0].startswith("me "), stderr
    word, returned = lines[1].split()
    assert word == "returned"
    # The reads still waiting on the pipe hold nothing up.
    assert ended - float(returned) < 3.0


STALLED_PROGRAM = """
    import asyncio, os, time
    import _ze_sdk

    async def main():
        client = _ze_sdk.Client(token="sim-token", base_url=os.environ["SIM_URL"])
        stream = await client.machines().connect(os.environ["VM"]).connect_port(7)
        # More than the machine's first window: the rest waits for credit that never comes.
        for _ in range(6):
            await stream.write(b"s" * (256 * 1024))
        await stream.close()

    asyncio.run(main())
    print("returned", time.monotonic(), flush=True)
"""


# A program whose closed stream cannot deliver what it accepted: the exit waits for it, but
# no longer than 2 s without progress, and the first Ctrl-C ends the wait, with no traceback.
@pytest.mark.parametrize("interrupt", [False, True], ids=["bounded", "interrupted"])
def test_an_exit_waits_for_what_a_stalled_stream_owes_within_its_bounds(platform, interrupt):
    platform.stall("port_forward")
    vm = next(m["id"] for m in platform.model()["machines"] if m["name"] == "web")
    program = start_python(STALLED_PROGRAM, {"SIM_URL": platform.base_url, "VM": vm})
    try:
        word, returned = program.stdout.readline().split()
        assert word == "returned"
        if interrupt:
            time.sleep(0.3)
            program.send_signal(signal.SIGINT)
    finally:
        _, stderr = finish(program, EXIT)
    ended = time.monotonic()
    assert program.returncode == 0, stderr
    assert "Traceback" not in stderr, stderr
    waited = ended - float(returned)
    if interrupt:
        assert waited < 1.5
    else:
        # What it waited for: the stalled stream's data, never acknowledged.
        assert platform.log("port_forward")[0]["notes"].get("stalled")
        assert 1.8 < waited < 6.0


# The head of a program that reports the WARN and ERROR events of its exit, on a line
# "events [...]" (see exit_events), with its client.
REPORTS_EVENTS = """
    import atexit, json, os

    def report():
        # Registered before the runtime's exit hook, so it runs after it: the exit's events.
        print("events", json.dumps(_ze_sdk._warn_events()), flush=True)

    atexit.register(report)
    import _ze_sdk

    _ze_sdk._warn_events()  # keeps the WARN and ERROR events from now on
    client = _ze_sdk.Client(token="sim-token", base_url=os.environ["SIM_URL"])
"""


def exit_events(stdout: str) -> list:
    """The events a program headed by REPORTS_EVENTS reported at its exit."""
    (events,) = [json.loads(line.split(" ", 1)[1]) for line in stdout.splitlines() if line.startswith("events ")]
    return events


IN_FLIGHT_PROGRAM = REPORTS_EVENTS + """
    import asyncio, sys, threading

    machine = client.machines().connect(os.environ["VM"])
    what, closes = os.environ["WHAT"], bool(os.environ.get("CLOSES"))
    data = os.urandom(int(os.environ["SIZE"]))  # no two file chunks alike: the guest asks for all
    held, started = [], threading.Event()

    async def main():
        if what == "port":
            target = await machine.connect_port(int(os.environ["PORT"]))
            held.append(asyncio.ensure_future(target.write(data)))
        elif what == "shell":
            target = await machine.open_shell()
            target.output()  # taken and dropped: the echo is read and discarded
            # A write resolves once its frame is queued: the last of these waits for room.
            writes = [asyncio.ensure_future(target.write(data[at:at + (16 << 10)]))
                      for at in range(0, len(data), 16 << 10)]
            held.append(writes[-1])
        else:
            target = machine
            held.append(asyncio.ensure_future(machine.write_all_bytes("/srv/in-flight", data)))
        if closes:
            held.append(asyncio.ensure_future(target.close()))
        held.append(target)
        started.set()
        await asyncio.Event().wait()  # the loop runs on while the interpreter exits

    threading.Thread(target=asyncio.run, args=(main(),), daemon=True).start()
    started.wait()
    print("ready", flush=True)
    sys.stdin.readline()
    print("done", held[0].done(), flush=True)
"""

IN_FLIGHT = 8 << 20  # past the stalled window (1 MiB) and all the client buffers beside it
STALLED_FOR = 0.5  # how long the far side takes no data while the program exits: well inside 2 s
STALLED_WINDOW = 1 << 20  # what a stalled stream takes before it waits for credit


# A write (and a close behind it) still in flight on a loop that runs on in a daemon thread
# when the program returns is not given up by the exit: what the caller handed over arrives
# whole, and the end too where a close was in flight, though the far side takes nothing for a
# while after the exit began; no WARN, since nothing was cut.
@pytest.mark.parametrize("what, port, op, closes", [
    ("port", 17, "port_forward", False),  # it reads on and never answers the end
    ("port", 7, "port_forward", True),  # an echo that mirrors the end
    ("shell", None, "shell", False),
    ("shell", None, "shell", True),
    ("file", None, "vm.fs.write_bytes", False),
], ids=["port write", "port write and close", "shell write", "shell write and close", "file write"])
def test_an_exit_delivers_what_writes_in_flight_on_a_live_loop_were_handed(platform, what, port, op, closes):
    platform.stall(op)
    vm = next(m["id"] for m in platform.model()["machines"] if m["name"] == "web")
    env = {"SIM_URL": platform.base_url, "VM": vm, "WHAT": what, "SIZE": str(IN_FLIGHT),
           "PORT": str(port or 0), "CLOSES": "1" if closes else ""}
    events = exit_behind_a_stall(platform, IN_FLIGHT_PROGRAM, env, op)
    assert events == [], events

    def arrived(notes):
        if what == "file":
            return notes.get("client_finished") and notes.get("pieces") == notes.get("chunks")
        whole = notes.get("received") == IN_FLIGHT
        return whole and (not closes or (notes.get("client_finished") if what == "port" else "close_at" in notes))

    def notes():
        return {k: v for k, v in platform.log(op)[0]["notes"].items() if k != "order"}

    wait_until(lambda: arrived(notes()), 2.0, f"not all arrived: {notes()}")
    assert "client_reset" not in notes()


OPEN_HELD_FOR = 1.0  # how long the platform holds a file write's open reply: the exit begins inside it


# A file write pending on a loop that runs on when the program exits, its stream open and its
# open reply not yet come: what the caller handed over is owed from the open on, so the file
# arrives whole once the platform answers, with no reset and no WARN.
def test_an_exit_delivers_a_file_write_whose_open_reply_had_not_come(platform):
    op = "vm.fs.write_bytes"
    platform.fault(op, {"kind": "delay", "seconds": OPEN_HELD_FOR, "stage": "open"})
    vm = next(m["id"] for m in platform.model()["machines"] if m["name"] == "web")
    env = {"SIM_URL": platform.base_url, "VM": vm, "WHAT": "file", "SIZE": str(2 << 20), "PORT": "0", "CLOSES": ""}
    program = start_python(IN_FLIGHT_PROGRAM, env)
    try:
        assert program.stdout.readline().strip() == "ready"
        wait_until(lambda: platform.log(op), 10.0, "the write never reached the platform")
        program.stdin.write("exit\n")
        program.stdin.flush()
        assert program.stdout.readline().split() == ["done", "False"]
        began = time.monotonic()  # the exit began before this
        stdout, stderr = program.communicate(timeout=EXIT)
    finally:
        if program.poll() is None:
            program.kill()
            program.communicate()
    assert program.returncode == 0, stderr
    assert "Traceback" not in stderr, stderr
    (call,) = platform.log(op)
    assert began < call["t"] + OPEN_HELD_FOR, "the exit began only after the open reply"
    events = exit_events(stdout)
    assert events == [], events
    notes = call["notes"]
    assert not notes.get("client_stopped") and "client_reset" not in notes, notes
    assert notes.get("client_finished") and notes.get("pieces") == notes.get("chunks"), notes


# A loop left stopped: the program ran it until its main returned, and its cleanup cancels
# the task still in its write (or leaves it as it is) and never runs the loop again, nor
# closes it.
STOPPED_PROGRAM = REPORTS_EVENTS + """
    import asyncio, sys

    loop = asyncio.new_event_loop()
    held = []

    async def write(stream):
        await stream.write(b"w" * int(os.environ["SIZE"]))

    async def main():
        stream = await client.machines().connect(os.environ["VM"]).connect_port(17)
        held.extend([stream, asyncio.ensure_future(write(stream))])
        await asyncio.sleep(0.1)  # the task is in its write

    loop.run_until_complete(main())
    print("ready", flush=True)
    sys.stdin.readline()
    if os.environ["CANCEL"]:
        # Cancels the write's future at once; its done-callbacks wait for a turn that never comes.
        held[1].cancel()
    print("done", held[1].done(), flush=True)
"""


def exit_behind_a_stall(platform, code: str, env: dict[str, str], op: str) -> list:
    """Runs `code` until its write has filled the stalled window of `op`'s stream, tells it
    to exit, and gives the stream credit as usual STALLED_FOR seconds later: the program's
    WARN and ERROR events, once it has exited cleanly."""
    program = start_python(code, env)
    try:
        assert program.stdout.readline().strip() == "ready"
        wait_until(lambda: any(e["notes"].get("stalled") for e in platform.log(op)), 10.0,
                   "the write never filled the stalled window")
        program.stdin.write("exit\n")
        program.stdin.flush()
        assert program.stdout.readline().split() == ["done", "False"]  # the write was in flight
        time.sleep(STALLED_FOR)
        (call,) = platform.log(op)
        platform.credit(call, stalled=False)
        stdout, stderr = program.communicate(timeout=EXIT)
    finally:
        if program.poll() is None:
            program.kill()
            program.communicate()
    assert program.returncode == 0, stderr
    assert "Traceback" not in stderr, stderr
    return exit_events(stdout)


# A write whose caller cancelled it, on a loop that never runs again, was given up there: the
# exit lets it go, and the port gets what the write had handed over before, and no more; left
# uncancelled on the same loop, the write runs on through the exit and arrives whole.
@pytest.mark.parametrize("cancel", [True, False], ids=["cancelled", "not cancelled"])
def test_a_write_on_a_stopped_loop_runs_on_unless_its_caller_cancelled_it(platform, cancel):
    platform.stall("port_forward")
    vm = next(m["id"] for m in platform.model()["machines"] if m["name"] == "web")
    env = {"SIM_URL": platform.base_url, "VM": vm, "SIZE": str(IN_FLIGHT), "CANCEL": "1" if cancel else ""}
    events = exit_behind_a_stall(platform, STOPPED_PROGRAM, env, "port_forward")
    assert events == [], events

    def notes():
        return {k: v for k, v in platform.log("port_forward")[0]["notes"].items() if k != "order"}

    if cancel:
        wait_until(lambda: "ended_at" in platform.log("port_forward")[0]["session"], 2.0, "the session never ended")
        # What the write had handed over before its cancel is owed still, and arrives past the
        # stalled window once credit comes; the rest of it never goes, nor does an end.
        assert STALLED_WINDOW < notes().get("received", 0) < IN_FLIGHT, notes()
        assert "client_finished" not in notes(), notes()
    else:
        wait_until(lambda: notes().get("received") == IN_FLIGHT, 2.0, f"not all arrived: {notes()}")
        assert "client_reset" not in notes()


CLOSING_PROGRAM = REPORTS_EVENTS + """
    import asyncio, sys, threading

    machine = client.machines().connect(os.environ["VM"])
    held, started = [], threading.Event()

    async def main():
        shell = await machine.open_shell()  # its output never taken
        data = b"c" * {size}
        for at in range(0, len(data), 16 << 10):
            held.append(asyncio.ensure_future(shell.write(data[at:at + (16 << 10)])))
        # Waits for the writes before it, which wait for room.
        held.append(asyncio.ensure_future(shell.close()))
        held.append(shell)
        started.set()
        await asyncio.Event().wait()  # the loop runs on while the interpreter exits

    threading.Thread(target=asyncio.run, args=(main(),), daemon=True).start()
    started.wait()
    print("ready", flush=True)
    sys.stdin.readline()
    print("closed", held[-2].done(), flush=True)
""".format(size=4 << 20)


# A shell kept, its close still waiting for room when the exit begins: once the close succeeds
# during the exit's wait, the shell counts as dropped from then. Its input ends behind the
# Close, and its far side, which talks on, is read on for 2 s after that end.
def test_a_shell_whose_close_succeeds_during_the_exit_is_heard_out_from_then(platform):
    platform.stall("shell")
    platform.script("shell", [{"reply": {"Attached": {"session": 1}}}, {"hold": None, "heartbeat": 0.02}])
    vm = next(m["id"] for m in platform.model()["machines"] if m["name"] == "web")
    program = start_python(CLOSING_PROGRAM, {"SIM_URL": platform.base_url, "VM": vm})
    try:
        assert program.stdout.readline().strip() == "ready"
        wait_until(lambda: any(e["notes"].get("stalled") for e in platform.log("shell")), 10.0,
                   "the writes never filled the stalled window")
        program.stdin.write("exit\n")
        program.stdin.flush()
        assert program.stdout.readline().split() == ["closed", "False"]  # the close was waiting
        time.sleep(STALLED_FOR)
        (call,) = platform.log("shell")
        platform.credit(call, stalled=False)
        stdout, stderr = program.communicate(timeout=EXIT)
    finally:
        if program.poll() is None:
            program.kill()
            program.communicate()
    ended = time.monotonic()
    assert program.returncode == 0, stderr
    assert "Traceback" not in stderr, stderr
    events = exit_events(stdout)
    assert events == [], events
    (call,) = platform.log("shell")
    stream = call["stream"]
    assert "fin_at" in stream and "reset_at" not in stream, stream
    assert ended - stream["fin_at"] > 1.8, stream  # the read-on, from our end's acknowledgement


CUT_PROGRAM = REPORTS_EVENTS + """
    import asyncio, threading

    machine = client.machines().connect(os.environ["VM"])
    what, size = os.environ["WHAT"], int(os.environ["SIZE"])
    held, started = [], threading.Event()

    async def main():
        if what == "port":
            stream = await machine.connect_port(17)
            held.extend([stream, asyncio.ensure_future(stream.write(b"c" * size))])
        elif what == "shell":
            shell = await machine.open_shell()
            held.append(shell)
            held.extend(asyncio.ensure_future(shell.write(b"c" * (4 << 20))) for _ in range(size >> 22))
        else:
            held.append(asyncio.ensure_future(machine.write_all_bytes("/srv/cut", os.urandom(size))))
        await asyncio.sleep(0.5)  # the window is full: the rest waits for credit
        started.set()
        if os.environ["LOOP"] == "daemon":
            await asyncio.Event().wait()

    if os.environ["LOOP"] == "daemon":
        threading.Thread(target=asyncio.run, args=(main(),), daemon=True).start()
        started.wait()
    else:
        asyncio.run(main())  # closes its loop with the write pending
    print("returned", flush=True)
"""


# A write the exit's bounds cut (its far side never takes more): the WARN names every byte
# handed over and not acknowledged, whether the transport, a queue or the write itself still
# held it (at most the stalled window and what the machine took before the stall came off
# it), and the write's failure during the exit is no fault of ours, so no ERROR event tells
# of it.
@pytest.mark.parametrize("what, op, size, loop", [
    ("port", "port_forward", 16 << 20, "daemon"),
    ("port", "port_forward", 8 << 20, "closed"),
    ("shell", "shell", 24 << 20, "daemon"),  # six writes of 4 MiB
    ("file", "vm.fs.write_bytes", 16 << 20, "daemon"),
], ids=["port write", "port write on a closed loop", "shell writes", "file write"])
def test_a_write_the_exit_cuts_is_named_by_the_warn_alone(platform, what, op, size, loop):
    platform.stall(op)
    vm = next(m["id"] for m in platform.model()["machines"] if m["name"] == "web")
    env = {"SIM_URL": platform.base_url, "VM": vm, "WHAT": what, "SIZE": str(size), "LOOP": loop}
    program = start_python(CUT_PROGRAM, env)
    stdout, stderr = finish(program, EXIT)
    assert program.returncode == 0, stderr
    assert "Traceback" not in stderr, stderr
    events = exit_events(stdout)
    assert [message for _, message, _ in events] == ["exiting with data its peers have not acknowledged"], events
    named = int(events[0][2]["unacknowledged_bytes"])
    assert size - (2 << 20) <= named <= size + (64 << 10), events


SLOW_PORT = 18  # reads 2 MiB a second behind a relay that drops what it holds with the session
SLOW_SIZE = 1 << 20
RUNS_ON = 4.0  # how long a program that dropped its client runs on (s)

# Writes, closes (the output never taken: the close lets it go), then leaves the stream in a
# global and returns, drops it and returns, or drops it and its client and runs on.
SLOW_PROGRAM = """
    import asyncio, gc, os, time
    import _ze_sdk

    kept = []

    async def main():
        client = _ze_sdk.Client(token="sim-token", base_url=os.environ["SIM_URL"])
        stream = await client.machines().connect(os.environ["VM"]).connect_port({port})
        data = bytes(range(256)) * ({size} // 256)
        for at in range(0, len(data), 1 << 16):
            await stream.write(data[at:at + (1 << 16)])
        await stream.close()
        road = os.environ["ROAD"]
        if road == "global":
            kept.append(stream)
        del stream
        if road == "client":
            del client
            gc.collect()
            await asyncio.sleep({runs_on})

    asyncio.run(main())
    print("returned", time.monotonic(), flush=True)
""".format(port=SLOW_PORT, size=SLOW_SIZE, runs_on=RUNS_ON)


# A closed stream whose output nobody reads hears its far side out before it stops reading:
# every byte and the end reach a service that reads slowly (half a second's work), however
# the program goes on, and the client asks nothing to stop before the service has ended.
@pytest.mark.parametrize("road", ["global", "dropped", "client"])
def test_a_closed_stream_nobody_reads_is_heard_out_by_a_slow_service(platform, road):
    vm = next(m["id"] for m in platform.model()["machines"] if m["name"] == "web")
    program = start_python(SLOW_PROGRAM, {"SIM_URL": platform.base_url, "VM": vm, "ROAD": road})
    _, stderr = finish(program, EXIT + RUNS_ON)
    assert program.returncode == 0, stderr
    assert "Traceback" not in stderr, stderr
    # The session's end, the exit's or the last holder's, has reached the machine.
    wait_until(lambda: "ended_at" in platform.log("port_forward")[0]["session"], 2.0, "the session never ended")
    (entry,) = platform.log("port_forward")
    notes, stream = entry["notes"], entry["stream"]
    assert notes.get("received") == SLOW_SIZE and notes.get("client_finished"), notes
    assert "reset_at" not in stream, stream
    # The service ended its side before anything was stopped (a STOP_SENDING would end it).
    assert "end_sent_at" in stream and stream["end_sent_at"] < stream.get("stop_at", float("inf")), stream


# A switch pending when the program exits, its upload held by the store's stall: a
# `Machine.switch` on a loop that runs on in a daemon thread, or on a loop closed with its
# future still pending, or a switch stream whose first frame was taken.
SWITCH_PROGRAM = REPORTS_EVENTS + """
    import asyncio, sys, threading, time

    machine = client.machines().connect(os.environ["VM"])
    road, held = os.environ["ROAD"], []

    async def main():
        if road == "stream":
            stream = await machine.switch_stream(os.environ["TREE"], configuration="web")
            held.extend([stream, await stream.__anext__()])
        else:
            held.append(asyncio.ensure_future(machine.switch(os.environ["TREE"], configuration="web")))
        print("ready", flush=True)
        if road != "closed":
            await asyncio.Event().wait()
        line = asyncio.Event()
        asyncio.get_running_loop().add_reader(sys.stdin, line.set)
        await line.wait()

    if road == "closed":
        asyncio.run(main())  # closes its loop with the switch's future pending
    else:
        threading.Thread(target=asyncio.run, args=(main(),), daemon=True).start()
        sys.stdin.readline()
    print("exiting", time.monotonic(), flush=True)
"""


# The sizes of a switch's tree: one whose upload still waits in a write, and one whose upload
# has written its end behind the held bytes: past the stalled window, and within what a
# stream takes beside it before a write waits (1 MiB unacknowledged).
WRITING, END_WRITTEN = 4 << 20, 3 << 19
END_WRITTEN_BY = 0.2  # how soon after the window is full the upload has written its end (s)


# A switch pending at the exit is given up at once, its upload included, though the upload
# has input in flight (the store holds it at its stalled window): no switch could follow it.
# The upload is reset, whether it still waits in a write or has written its end behind the
# held bytes, the switch never opened, and no WARN tells of anything cut.
@pytest.mark.parametrize("road, blob", [
    ("daemon", WRITING), ("closed", WRITING), ("stream", WRITING),
    ("daemon", END_WRITTEN), ("closed", END_WRITTEN), ("stream", END_WRITTEN),
], ids=["daemon", "closed", "stream", "daemon, end written", "closed, end written", "stream, end written"])
def test_a_switch_pending_at_the_exit_is_given_up_with_its_upload(platform, tmp_path, road, blob):
    platform.stall("ingest")
    tree = tmp_path / "infra"
    tree.mkdir()
    (tree / "flake.nix").write_text("{ outputs = _: { }; }\n")
    # Past the stalled window, the store lacking all of it; named to go after flake.nix, so that
    # no file's announcement waits behind its held bytes for an answer that never comes.
    (tree / "payload").write_bytes(os.urandom(blob))
    vm = next(m["id"] for m in platform.model()["machines"] if m["name"] == "web")
    program = start_python(SWITCH_PROGRAM, {"SIM_URL": platform.base_url, "VM": vm, "TREE": str(tree),
                                            "ROAD": road})
    try:
        assert program.stdout.readline().strip() == "ready"
        wait_until(lambda: any(e["notes"].get("stalled") for e in platform.log("ingest")), 10.0,
                   "the upload never filled the stalled window")
        # The smaller tree's upload has written its end by then, behind the held bytes
        # (nothing on the wire shows it); the larger one's still waits in a write.
        time.sleep(END_WRITTEN_BY)
        program.stdin.write("exit\n")
        program.stdin.flush()
        stdout, stderr = program.communicate(timeout=EXIT)
    finally:
        if program.poll() is None:
            program.kill()
            program.communicate()
    ended = time.monotonic()
    assert program.returncode == 0, stderr
    assert "Traceback" not in stderr, stderr
    (exiting,) = [float(line.split()[1]) for line in stdout.splitlines() if line.startswith("exiting ")]
    # At once: the exit waits for no upload (its wait's bound is 2 s).
    assert ended - exiting < 1.5
    events = exit_events(stdout)
    assert events == [], events
    wait_until(lambda: "client_reset" in platform.log("ingest")[0]["notes"], 2.0, "the upload was not reset")
    assert platform.log("vm.switch") == []
