"""python3 -m sim serve [--ready-file PATH] [--schema PATH] [--seed N]"""

from __future__ import annotations

import argparse
import asyncio
import json
import logging
import os
import shutil
import signal
import sys
import tempfile
import threading
from pathlib import Path

from .app import Simulator
from .certs import make_identity
from .control import start_control
from .schema import load_schema
from .server import start_server
from .state import AgentInfo

HOST = "127.0.0.1"


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m sim")
    sub = parser.add_subparsers(dest="command", required=True)
    serve = sub.add_parser("serve", help="run the simulator until stdin ends or a signal")
    serve.add_argument("--ready-file", default="-", help='where to write the ready JSON ("-": stdout)')
    serve.add_argument("--schema", help="schema dump (default: newest build/*/schema.json)")
    serve.add_argument("--seed", type=int, default=0, help="seed of every random choice")
    serve.add_argument("--verbose", "-v", action="store_true")
    args = parser.parse_args(argv)
    # Values nested a few hundred levels deep (scripted replies that test the client's
    # nesting limit) go through the recursive JSON reader and codec.
    sys.setrecursionlimit(max(sys.getrecursionlimit(), 20_000))
    logging.basicConfig(
        level=logging.DEBUG if args.verbose else logging.WARNING,
        stream=sys.stderr,
        format="sim %(levelname)s %(name)s: %(message)s",
    )
    asyncio.run(_serve(args))
    return 0


async def _serve(args: argparse.Namespace) -> None:
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    _watch_stdin(loop, stop)

    tmp = Path(tempfile.mkdtemp(prefix="ze-sim-"))
    servers = []
    try:
        platform_id = make_identity(tmp, "ca", "ze-sim platform")
        agent_id = make_identity(tmp, "agent", "ze-sim agent")
        schema, schema_path = load_schema(args.schema)
        sim = Simulator(schema, args.seed, schema_path)
        platform, port = await start_server(
            HOST, 0, platform_id, sim.routes("platform"), closes=sim.session_closes,
            refusal=sim.refusal, hold=sim.hold
        )
        servers.append(platform)
        agent, agent_port = await start_server(
            HOST, 0, agent_id, sim.routes("agent"), closes=sim.session_closes,
            refusal=sim.refusal, hold=sim.hold
        )
        servers.append(agent)
        sim.agent = AgentInfo(HOST, agent_port, agent_id.fingerprint)
        control, control_port = await start_control(HOST, sim.control)
        _write_ready(
            args.ready_file,
            {
                "host": HOST,
                "port": port,
                "base_url": f"https://{HOST}:{port}/",
                "ca_file": str(platform_id.cert_file),
                "control_port": control_port,
                "agent_port": agent_port,
                "agent_fingerprint": agent_id.fingerprint,
                "agent_ca_file": str(agent_id.cert_file),
            },
        )
        await stop.wait()
        control.close()
    finally:
        for server in servers:
            server.close()
        shutil.rmtree(tmp, ignore_errors=True)


def _watch_stdin(loop: asyncio.AbstractEventLoop, stop: asyncio.Event) -> None:
    """Stops the simulator at the end of stdin, so that a parent that dies takes it down."""

    def watch() -> None:
        try:
            while os.read(0, 65536):
                pass
        except OSError:
            return  # no usable stdin: only signals stop us
        loop.call_soon_threadsafe(stop.set)

    threading.Thread(target=watch, name="stdin-watch", daemon=True).start()


def _write_ready(path: str, info: dict[str, object]) -> None:
    text = json.dumps(info)
    if path == "-":
        print(text, flush=True)
        return
    # Renamed into place so a reader never sees half a file.
    tmp = f"{path}.tmp"
    with open(tmp, "w") as f:
        f.write(text + "\n")
    os.replace(tmp, path)


if __name__ == "__main__":
    sys.exit(main())
