"""What every client benchmark here shares: the client's CPU clock, and a platform simulator
in a process of its own (so its encoding and decoding are never counted) with its control
channel."""

from __future__ import annotations

import contextlib
import json
import os
import resource
import socket
import subprocess
import sys
import tempfile
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

ROOT = Path(__file__).resolve().parents[2]


def cpu_seconds(who: int = resource.RUSAGE_SELF) -> float:
    """User and system CPU time of this process, all its threads (or, with
    `resource.RUSAGE_CHILDREN`, of its finished children)."""
    usage = resource.getrusage(who)
    return usage.ru_utime + usage.ru_stime


def stop(process: subprocess.Popen) -> None:
    """Ends a process started with a stdin pipe: closing it is the signal to leave."""
    process.stdin.close()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


@contextlib.contextmanager
def simulator() -> Iterator[dict[str, Any]]:
    """A running simulator's ready file: host, ports, base_url and ca_file."""
    with tempfile.TemporaryDirectory(prefix="ze-bench-") as tmp:
        ready = Path(tmp) / "ready.json"
        sim = subprocess.Popen([sys.executable, "-m", "sim", "serve", "--ready-file", str(ready)],
                               cwd=ROOT, stdin=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 30
            while not ready.exists():
                if sim.poll() is not None or time.monotonic() > deadline:
                    sys.exit("bench: the simulator did not start")
                time.sleep(0.05)
            yield json.loads(ready.read_text())
        finally:
            stop(sim)


def control(info: dict[str, Any], request: dict[str, Any]) -> dict[str, Any]:
    """One command on the simulator's control channel; a refusal ends the benchmark."""
    with socket.create_connection((info["host"], info["control_port"]), timeout=60) as conn:
        conn.sendall(json.dumps(request).encode() + b"\n")
        answer = json.loads(conn.makefile("rb").readline())
    if not answer.get("ok"):
        sys.exit(f"bench: the simulator refused {request.get('cmd')}: {answer.get('error', answer)}")
    return answer


def run_client(script: str, info: dict[str, Any], *args: str) -> dict[str, Any]:
    """Runs `script --client --url <the simulator> *args` in a process of its own, trusting the
    simulator's CA, and returns the JSON the client printed."""
    out = subprocess.run([sys.executable, script, "--client", "--url", info["base_url"], *args],
                         check=True, capture_output=True, text=True, cwd=ROOT,
                         env=dict(os.environ, ZE_TLS_CA_FILE=info["ca_file"]))
    return json.loads(out.stdout)
