"""The simulator's guest: the commands its agent understands, the capability its agent
checks, and the chunk store's preflight."""

import asyncio
import uuid
from contextlib import AsyncExitStack

import pytest
from sim_rpc import capability_header, codec, open_call
from wt_client import read_lane_frames

from sim.guest import Guest, audience_kind, digest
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


def web_id(sim):
    return uuid.UUID(next(m["id"] for m in sim.model()["machines"] if m["name"] == "web"))


async def test_the_agent_checks_the_capability_against_the_machine(sim):
    sim.reset()
    vm_id = web_id(sim)
    request = {"vm_id": vm_id, "command": ["echo", "hi"]}
    answers = []
    async with AsyncExitStack() as stack:
        for machine in (vm_id, uuid.UUID(int=1)):
            headers = await capability_header(sim, machine, "Exec")
            _, stream, response = await open_call(stack, sim, "exec", EXEC_REQUEST, request, agent=True,
                                                  headers=headers)
            assert response["accepted"], response
            frames = await asyncio.wait_for(read_lane_frames(stream), 5)
            answers.append([f for f in frames if f[0] != 255])
    allowed, refused = answers
    assert [lane for lane, _ in allowed] == [0, 1]
    assert codec.decode_result(EXEC_SUCCESS, allowed[1][1]) == ("Ok", {"exit_code": 0})
    status, error = codec.decode_result(EXEC_SUCCESS, refused[0][1])
    assert status == "Err" and "Unauthorized" in error


# Each agent operation with its request, the audience a client mints its capability for,
# and a neighbouring audience that must not open it.
AGENT_OPERATIONS = [
    ("exec", EXEC_REQUEST, {"command": ["echo", "hi"]}, "Exec", "Shell"),
    ("shell", "ze_rpc::session::shell::Request",
     {"cols": 80, "rows": 24, "term": None, "mode": {"Create": {"command": ["bash"]}}, "env": []},
     "Shell", "Exec"),
    ("port_forward", "ze_rpc::session::port_forward::Request", {"port": 7},
     {"PortForward": {"port": 7}}, {"UdpPortForward": {"port": 7}}),
    ("udp_port_forward", "ze_rpc::session::port_forward::Request", {"port": 7},
     {"UdpPortForward": {"port": 7}}, {"PortForward": {"port": 7}}),
]


@pytest.mark.parametrize("op, request_type, fields, audience, neighbour", AGENT_OPERATIONS,
                         ids=[row[0] for row in AGENT_OPERATIONS])
async def test_the_agent_refuses_a_capability_for_another_machine_or_service(
        sim, op, request_type, fields, audience, neighbour):
    sim.reset()
    vm_id = web_id(sim)
    refused = {
        "none": (),
        "another machine": await capability_header(sim, uuid.UUID(int=1), audience),
        "another service": await capability_header(sim, vm_id, neighbour),
        "the platform's credential": (("authorization", "Bearer sim-token"),),
    }
    async with AsyncExitStack() as stack:
        for case, headers in refused.items():
            _, stream, response = await open_call(stack, sim, op, request_type, {"vm_id": vm_id, **fields},
                                                  frames=((0, b"ping"),), agent=True, headers=headers)
            assert response["accepted"], (case, response)
            frames = [f for f in await asyncio.wait_for(read_lane_frames(stream), 5) if f[0] != 255]
            # The refusal is the call's only answer (on its reply lane): nothing ran, nothing
            # was echoed.
            assert len(frames) == 1, (case, frames)
            status, error = codec.decode_result(None, frames[0][1])
            assert (status, error) == ("Err", {"Unauthorized": {
                "message": f"the capability does not allow {audience_kind(audience)} on machine {vm_id}"}}), case
    if op == "shell":
        # No session was made: no call even reached the machine's shells.
        assert str(vm_id) not in sim.control({"cmd": "shells"})["shells"]
