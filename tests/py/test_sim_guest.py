"""The simulator's guest: the commands its agent understands, the capability its agent
checks, and the chunk store's preflight."""

import asyncio
import uuid
from contextlib import AsyncExitStack

import pytest
from sim_rpc import codec, open_call
from wt_client import read_lane_frames

from sim.guest import Guest, digest
from sim.handlers.exec import run

EXEC_REQUEST = "ze_rpc::session::exec::Request"
EXEC_SUCCESS = "ze_rpc::session::exec::Success"


@pytest.mark.parametrize("argv, outputs, status", [
    (["echo", "a", "b"], [(b"a b\n", b"")], 0),
    (["bash", "-c", "exit 3"], [], 3),
    (["bash", "-c", "echo x >&2; cat /f; exit 4; echo never"], [(b"", b"x\n"), (b"data", b"")], 4),
    (["bash", "-c", "cat /none; true"], [(b"", b"cat: /none: No such file or directory\n")], 0),
    (["cat", "/none"], [(b"", b"cat: /none: No such file or directory\n")], 1),
    (["frobnicate"], [(b"", b"frobnicate: command not found\n")], 127),
    ([], [], 0),
])
def test_the_guest_runs_its_few_commands(argv, outputs, status):
    guest = Guest()
    guest.write("/f", b"data")
    assert run(guest, argv) == (outputs, status)


def test_the_preflight_names_each_missing_content_once():
    guest = Guest()
    guest.store(b"held")
    hashes = [digest(b"new"), digest(b"held"), digest(b"new"), digest(b"other")]
    assert guest.missing(hashes) == [0, 3]


async def test_the_agent_checks_the_capability_against_the_machine(sim):
    sim.reset()
    vm_id = uuid.UUID(next(m["id"] for m in sim.model()["machines"] if m["name"] == "web"))
    request = {"vm_id": vm_id, "command": ["echo", "hi"]}
    answers = []
    async with AsyncExitStack() as stack:
        for token in (f"sim-capability-{vm_id}", f"sim-capability-{uuid.UUID(int=1)}"):
            _, stream, response = await open_call(stack, sim, "exec", EXEC_REQUEST, request, agent=True,
                                                  headers=(("authorization", f"Bearer {token}"),))
            assert response["accepted"], response
            frames = await asyncio.wait_for(read_lane_frames(stream), 5)
            answers.append([f for f in frames if f[0] != 255])
    allowed, refused = answers
    assert [lane for lane, _ in allowed] == [0, 1]
    assert codec.decode_result(EXEC_SUCCESS, allowed[1][1]) == ("Ok", {"exit_code": 0})
    status, error = codec.decode_result(EXEC_SUCCESS, refused[0][1])
    assert status == "Err" and "Unauthorized" in error
