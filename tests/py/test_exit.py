"""A program's exit: what the platform hears of the calls it leaves, and an exit that no
stalled read of the client's holds up.

Each case runs a program of its own in a subprocess against the simulator, with a
credential of its own, so that its calls are told apart from those of other tests."""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap
import time


def start_python(code: str, env: dict[str, str]) -> subprocess.Popen[str]:
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=dict(os.environ, **env))


CA_PROGRAM = """
    import asyncio, os, time
    import _ze_sdk

    def client(ca_file):
        os.environ["ZE_TLS_CA_FILE"] = ca_file
        return _ze_sdk.Client(token="sim-token", base_url=os.environ["SIM_URL"])

    async def main():
        # A CA file that never ends: each build waits on its read, and is given up.
        stuck = [client(os.environ["FIFO"]) for _ in range(4)]
        for c in stuck:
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


def test_a_ca_file_read_given_up_holds_neither_the_runtime_nor_the_exit(platform, tmp_path):
    fifo = tmp_path / "ca.pem"
    os.mkfifo(fifo)
    program = start_python(CA_PROGRAM, {"FIFO": str(fifo), "CA_FILE": platform.ca_file,
                                        "SIM_URL": platform.base_url})
    try:
        stdout, stderr = program.communicate(timeout=20)
    finally:
        if program.poll() is None:
            program.kill()
            program.communicate()
    ended = time.monotonic()
    assert program.returncode == 0, stderr
    lines = stdout.splitlines()
    assert lines[0].startswith("me "), stderr
    word, returned = lines[1].split()
    assert word == "returned"
    # The reads still waiting on the pipe hold nothing up.
    assert ended - float(returned) < 3.0
