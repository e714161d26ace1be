"""regions().list() against the platform simulator: calls per second and the client's CPU
time per call, sequential and 100 calls in flight; beside it, for scale, the same figures for
grpcio's asyncio client making a unary call with a reply of about the same size to a grpcio
server in another process (skipped with a message when grpcio is not installed; it is a
benchmark-only requirement, bench/py/requirements.txt).

    python3 bench/py/bench_regions.py [--calls N] [--concurrency C] [--repeat R]
                                      [--client-cpus 2,3] [--server-cpus 4,5]

Beside them, the floor of this client's design with no SDK in it ("floor"): the event loop
hands each call to a thread of its own through an eventfd, as our client hands it to its
runtime; that thread sends a datagram of the request's size to a UDP echo server and waits
for the answer, then wakes the loop through another eventfd, which completes the call's
future. No protocol, encryption or encoding: only the wake-ups and system calls that any
client built this way makes. The "hop" line is the same with no datagram: the loop's
hand-off to the thread and back, alone.

A thread that sleeps longer wakes dearer: the floor's echo server answers in a quarter of
the time the simulator takes, so the floor's figure flatters it. The "floor@ze" line is the
floor again at our pace: sequentially, its echo server holds each answer for as long as our
calls took beyond the floor's in the same round (ze_sdk's time per call less the floor's),
so its calls take as long as ours; in flight, it answers no faster than our calls completed
in the same round (one answer per ze_sdk's time per call at most), so the answers come
spread as the simulator's replies do, each its own wake-up. The cost of this design, with
no protocol in it, at our latency and pace.

The clients take turns (ours, grpcio's, the floor, the hop, floor@ze, then again), so a
machine whose speed drifts disturbs the ratios less. Each client runs in a process of its
own, so its CPU time (user + system, all its threads) is its own: the servers run in other
processes. Of that CPU time, the share of the thread that runs the event loop is shown apart
("on the loop"), and so is the system time of all threads ("in the kernel": wake-ups,
system calls, the network stack; the kernel splits a thread's time into user and system by
sampling at its tick, so this share is rough): the rest of the user time is the client's
own code in its own threads (our runtime, grpcio's poller, the floor's Python thread). Beside
the CPU time each client counts its context switches (getrusage, voluntary and involuntary) and,
where `perf` can attach to it, its system calls (the raw_syscalls:sys_enter tracepoint on
every thread of the process). With --repeat each client runs R times and every figure is
shown as the range of the runs; --client-cpus and --server-cpus pin the processes, so a busy
machine disturbs less.
Install the package first (`pip install .`).
"""

from __future__ import annotations

import argparse
import asyncio
import contextlib
import json
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from harness import ROOT, stop

GRPC_METHOD = "/bench.Regions/List"
WARMUP = 200
SERVER_CPUS: set[int] | None = None  # --server-cpus


def usage() -> tuple[float, float, int]:
    """This process's CPU seconds (user + system, all threads), the system part of them, and
    its context switches."""
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime, u.ru_stime, u.ru_nvcsw + u.ru_nivcsw


class SyscallCount:
    """System calls of this process while it runs, counted by `perf stat` attached to it."""

    def __init__(self) -> None:
        self.process = None
        perf = shutil.which("perf")
        if perf is None:
            return
        self.out = tempfile.NamedTemporaryFile(prefix="ze-bench-perf-", suffix=".csv", delete=False)
        self.process = subprocess.Popen(
            [perf, "stat", "-x,", "-e", "raw_syscalls:sys_enter", "-p", str(os.getpid()),
             "-o", self.out.name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.3)  # attached before the measured calls start
        if self.process.poll() is not None:
            self.process = None

    def stop(self) -> float | None:
        if self.process is None:
            return None
        self.process.send_signal(signal.SIGINT)
        self.process.wait(10)
        try:
            for line in Path(self.out.name).read_text().splitlines():
                fields = line.split(",")
                if len(fields) > 2 and fields[2].startswith("raw_syscalls:sys_enter"):
                    return float(fields[0])
        except (OSError, ValueError):
            pass
        finally:
            Path(self.out.name).unlink(missing_ok=True)
        return None


async def measure(call, calls: int, concurrency: int) -> dict[str, float]:
    async def worker(n: int) -> None:
        for _ in range(n):
            await call()

    shares = [calls // concurrency + (i < calls % concurrency) for i in range(concurrency)]
    syscalls = SyscallCount()
    (cpu, system, switches), loop_cpu, wall = usage(), time.thread_time(), time.perf_counter()
    await asyncio.gather(*(worker(n) for n in shares))
    wall = time.perf_counter() - wall
    loop_cpu = time.thread_time() - loop_cpu
    cpu_after, system_after, switches_after = usage()
    counted = syscalls.stop()
    return {"calls": calls, "wall_s": wall, "cpu_s": cpu_after - cpu, "loop_cpu_s": loop_cpu,
            "system_s": system_after - system,
            "switches": switches_after - switches, "syscalls": counted}


async def run_modes(call, calls: int, concurrency: int) -> dict[str, dict[str, float]]:
    await measure(call, WARMUP, 1)  # connection set up, caches warm
    return {
        "sequential": await measure(call, calls, 1),
        f"{concurrency} in flight": await measure(call, calls, concurrency),
    }


# --- the two clients, each run as `--client NAME` in a process of its own ---


async def ze_client(args) -> dict:
    import ze_sdk

    regions = ze_sdk.Client(token="bench", base_url=args.url).regions()
    reply = await regions.list()
    assert len(reply) == 3
    return await run_modes(regions.list, args.calls, args.concurrency)


async def grpc_client(args) -> dict:
    import grpc

    credentials = grpc.ssl_channel_credentials(Path(args.ca).read_bytes())
    async with grpc.aio.secure_channel(args.url, credentials) as channel:
        stub = channel.unary_unary(GRPC_METHOD)
        reply = await stub(b"")
        assert len(reply) == args.reply_size
        return await run_modes(lambda: stub(b""), args.calls, args.concurrency)


def grpc_server(args) -> None:
    """A grpcio server whose one method answers with `reply_size` bytes."""
    from concurrent import futures

    import grpc

    reply = os.urandom(args.reply_size)
    handler = grpc.method_handlers_generic_handler(
        "bench.Regions", {"List": grpc.unary_unary_rpc_method_handler(lambda request, context: reply)})
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=8))
    server.add_generic_rpc_handlers((handler,))
    credentials = grpc.ssl_server_credentials(
        [(Path(args.key).read_bytes(), Path(args.ca).read_bytes())])
    port = server.add_secure_port("127.0.0.1:0", credentials)
    server.start()
    print(port, flush=True)
    sys.stdin.read()  # until the parent closes our stdin
    server.stop(0)


class FloorThread:
    """The thread of the floor clients: takes the loop's calls in batches, as our runtime
    takes a batch of call starts, sends one datagram per call to the echo server (none for
    the hop alone: `echo` None), and wakes the loop once per batch of answers. The datagram
    carries the echo server's pace (`pace`)."""

    def __init__(self, loop: asyncio.AbstractEventLoop, echo: tuple[str, int] | None, size: int,
                 hold_us: int = 0, gap_us: int = 0) -> None:
        import collections
        import select
        import socket

        self.loop, self.size = loop, size
        self.pace(hold_us, gap_us)
        self.calls: collections.deque = collections.deque()  # the loop's, handed over in turn
        self.waiting: collections.deque = collections.deque()  # sent, answer not yet in
        self.answered: collections.deque = collections.deque()  # for the loop to complete
        self.to_thread = os.eventfd(0, os.EFD_NONBLOCK | os.EFD_CLOEXEC)
        self.to_loop = os.eventfd(0, os.EFD_NONBLOCK | os.EFD_CLOEXEC)
        self.poller = select.epoll()
        self.poller.register(self.to_thread, select.EPOLLIN)
        self.sock = None
        if echo is not None:
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.sock.connect(echo)
            self.sock.setblocking(False)
            self.poller.register(self.sock.fileno(), select.EPOLLIN)
        loop.add_reader(self.to_loop, self._complete)
        threading.Thread(target=self._run, daemon=True).start()

    def pace(self, hold_us: int, gap_us: int) -> None:
        """How long the echo server holds each answer to the calls from here on, and the
        least time between two answers."""
        self.payload = struct.pack("<II", hold_us, gap_us) + bytes(max(self.size - 8, 0))

    def call(self) -> asyncio.Future:
        future = self.loop.create_future()
        self.calls.append(future)
        if len(self.calls) == 1:
            os.eventfd_write(self.to_thread, 1)
        return future

    def _complete(self) -> None:
        os.eventfd_read(self.to_loop)
        while self.answered:
            self.answered.popleft().set_result(None)

    def _run(self) -> None:
        while True:
            for fd, _ in self.poller.poll():
                if fd == self.to_thread:
                    os.eventfd_read(self.to_thread)
                    if self.sock is None:  # the hop alone: answered at once
                        while self.calls:
                            self.answered.append(self.calls.popleft())
                        os.eventfd_write(self.to_loop, 1)
                        continue
                    while self.calls:
                        self.waiting.append(self.calls.popleft())
                        self.sock.send(self.payload)
                else:
                    while True:
                        try:
                            self.sock.recv(65536)
                        except BlockingIOError:
                            break
                        self.answered.append(self.waiting.popleft())
                    # Once per batch: a wake only when the loop had nothing
                    # left would race with the loop emptying the queue.
                    os.eventfd_write(self.to_loop, 1)


async def floor_client(args) -> dict:
    echo = None
    if args.url:
        host, port = args.url.rsplit(":", 1)
        echo = (host, int(port))
    floor = FloorThread(asyncio.get_running_loop(), echo, args.reply_size, args.echo_hold_us)
    if args.client == "floor@ze":
        await measure(floor.call, WARMUP, 1)
        sequential = await measure(floor.call, args.calls, 1)
        floor.pace(0, args.echo_gap_us)
        await measure(floor.call, WARMUP, args.concurrency)
        return {"sequential": sequential,
                f"{args.concurrency} in flight": await measure(floor.call, args.calls, args.concurrency)}
    return await run_modes(floor.call, args.calls, args.concurrency)


def udp_echo_server(args) -> None:
    """Answers every datagram with one of `reply_size` bytes, after holding it for the time
    the datagram's first four bytes give, and no sooner than the next four after the answer
    before (microseconds; both zero for an answer at once). Held answers go out from a
    thread of their own when due, in order (every answer of a run is held alike, so the
    first due is the first received); it sleeps until shortly before and spins the rest, as
    a sleep alone overshoots by tens of microseconds; the spin lets go of the interpreter
    lock at every turn, so the datagrams keep being received meanwhile."""
    import queue
    import socket

    held: queue.SimpleQueue = queue.SimpleQueue()

    class Echo(asyncio.DatagramProtocol):
        def connection_made(self, transport) -> None:
            self.transport = transport

        def datagram_received(self, data: bytes, addr) -> None:
            hold, gap = struct.unpack_from("<II", data) if len(data) >= 8 else (0, 0)
            if hold == 0 and gap == 0:
                self.transport.sendto(reply, addr)
            else:
                held.put((time.monotonic() + hold / 1e6, gap / 1e6, addr))

    def answer_held(sock: socket.socket) -> None:
        last = 0.0
        while True:
            due, gap, addr = held.get()
            when = max(due, last + gap)
            ahead = when - time.monotonic()
            if ahead > 1e-4:
                time.sleep(ahead - 1e-4)
            while time.monotonic() < when:
                time.sleep(0)
            sock.sendto(reply, addr)
            last = when

    async def serve() -> None:
        loop = asyncio.get_running_loop()
        transport, _ = await loop.create_datagram_endpoint(Echo, local_addr=("127.0.0.1", 0))
        # The same bound socket, for the thread that sends the held answers.
        sock = socket.socket(fileno=os.dup(transport.get_extra_info("socket").fileno()))
        threading.Thread(target=answer_held, args=(sock,), daemon=True).start()
        print(transport.get_extra_info("sockname")[1], flush=True)
        await loop.run_in_executor(None, sys.stdin.read)  # until the parent closes our stdin
        transport.close()

    reply = bytes(args.reply_size)
    asyncio.run(serve())


# --- the driver ---


def cpu_set(text: str | None) -> set[int] | None:
    return {int(c) for c in text.split(",")} if text else None


def pinned(cpus: set[int] | None):
    return (lambda: os.sched_setaffinity(0, cpus)) if cpus else None


def run_client(name: str, url: str, ca: str, args, extra: dict[str, str],
               hold_us: int = 0, gap_us: int = 0) -> dict:
    """One run of one client, in a fresh process; `hold_us` is what the echo server holds
    each answer for sequentially, `gap_us` the least time between its answers in flight."""
    command = [sys.executable, __file__, "--client", name, "--url", url, "--ca", ca,
               "--calls", str(args.calls), "--concurrency", str(args.concurrency),
               "--reply-size", str(args.reply_size), "--echo-hold-us", str(hold_us),
               "--echo-gap-us", str(gap_us)]
    out = subprocess.run(command, check=True, capture_output=True, text=True, cwd=ROOT,
                         env=dict(os.environ, **extra), preexec_fn=pinned(cpu_set(args.client_cpus)))
    return json.loads(out.stdout)


def start_server(*flags: str) -> tuple[subprocess.Popen, int]:
    """A server of this script in a process of its own, and the port it listens on."""
    server = subprocess.Popen([sys.executable, __file__, *flags], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True, preexec_fn=pinned(SERVER_CPUS))
    return server, int(server.stdout.readline())


def start_simulator(tmp: Path) -> tuple[subprocess.Popen, dict]:
    ready = tmp / "ready.json"
    sim = subprocess.Popen([sys.executable, "-m", "sim", "serve", "--ready-file", str(ready)],
                           cwd=ROOT, stdin=subprocess.PIPE, preexec_fn=pinned(SERVER_CPUS))
    deadline = time.monotonic() + 30
    while not ready.exists():
        if sim.poll() is not None or time.monotonic() > deadline:
            sys.exit("bench: the simulator did not start")
        time.sleep(0.05)
    return sim, json.loads(ready.read_text())


def regions_reply_size(info: dict) -> int:
    """The size of the simulator's region.list reply frame, so both clients carry alike."""
    sys.path.insert(0, str(ROOT))
    from sim.codec import Codec
    from sim.model import Model
    from sim.schema import load_schema

    schema, _ = load_schema(None)
    codec = Codec(schema)
    reply = codec.schema.operations["region.list"].reply
    return len(codec.encode_result(reply, {"regions": [r.wire() for r in Model.seeded(0).regions]}, None,
                                   is_error=False))


def per_call(run: dict, mode: str) -> dict[str, float | None]:
    r = run[mode]
    return {"calls_per_s": r["calls"] / r["wall_s"],
            "cpu_us": r["cpu_s"] / r["calls"] * 1e6,
            "loop_cpu_us": r["loop_cpu_s"] / r["calls"] * 1e6,
            "system_us": r["system_s"] / r["calls"] * 1e6,
            "switches": r["switches"] / r["calls"],
            "syscalls": None if r["syscalls"] is None else r["syscalls"] / r["calls"]}


def span(values: list[float | None], fmt: str) -> str:
    """One figure, or the range of the runs."""
    known = [v for v in values if v is not None]
    if not known:
        return "n/a"
    low, high = min(known), max(known)
    return format(low, fmt) if format(low, fmt) == format(high, fmt) else (
        f"{format(low, fmt)}-{format(high, fmt)}")


def report(name: str, runs: list[dict]) -> None:
    for mode in runs[0]:
        figures = [per_call(run, mode) for run in runs]
        pick = lambda key: [f[key] for f in figures]  # noqa: E731
        print(f"  {name:<8} {mode:<14} {span(pick('calls_per_s'), '.0f'):>11} calls/s"
              f" {span(pick('cpu_us'), '.1f'):>13} µs CPU/call"
              f" ({span(pick('loop_cpu_us'), '.1f')} on the loop,"
              f" {span(pick('system_us'), '.1f')} in the kernel)"
              f" {span(pick('switches'), '.2f'):>11} switches/call"
              f" {span(pick('syscalls'), '.1f'):>11} syscalls/call")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=5000)
    parser.add_argument("--concurrency", type=int, default=100)
    parser.add_argument("--client", choices=["ze", "grpc", "floor", "hop", "floor@ze"])
    parser.add_argument("--grpc-server", action="store_true")
    parser.add_argument("--udp-echo-server", action="store_true")
    parser.add_argument("--url")
    parser.add_argument("--ca")
    parser.add_argument("--key")
    parser.add_argument("--reply-size", type=int, default=0)
    parser.add_argument("--echo-hold-us", type=int, default=0)
    parser.add_argument("--echo-gap-us", type=int, default=0)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--client-cpus", help="pin each client process to these CPUs (2,3)")
    parser.add_argument("--server-cpus", help="pin the servers to these CPUs (4,5)")
    args = parser.parse_args()
    global SERVER_CPUS
    SERVER_CPUS = cpu_set(args.server_cpus)

    if args.grpc_server:
        grpc_server(args)
        return 0
    if args.udp_echo_server:
        udp_echo_server(args)
        return 0
    if args.client:
        body = {"ze": ze_client, "grpc": grpc_client, "floor": floor_client, "hop": floor_client,
                "floor@ze": floor_client}[args.client]
        print(json.dumps(asyncio.run(body(args))))
        return 0

    try:
        import grpc  # noqa: F401
    except ImportError:
        grpc = None
        print("grpcio is not installed: skipping the comparison"
              " (pip install -r bench/py/requirements.txt)")

    runs: dict[str, list[dict]] = {"ze_sdk": [], "grpcio": [], "floor": [], "hop": [], "floor@ze": []}
    with tempfile.TemporaryDirectory(prefix="ze-bench-") as tmp, contextlib.ExitStack() as servers:
        sim, info = start_simulator(Path(tmp))
        servers.callback(stop, sim)
        args.reply_size = regions_reply_size(info)
        print(f"regions().list(): {args.calls} calls per mode, reply {args.reply_size} bytes,"
              f" {args.repeat} run(s) per client, taking turns")
        clients = {"ze_sdk": ("ze", info["base_url"], info["ca_file"], {"ZE_TLS_CA_FILE": info["ca_file"]})}
        if grpc is not None:
            sys.path.insert(0, str(ROOT))
            from sim.certs import make_identity

            identity = make_identity(Path(tmp), "grpc", "localhost")
            server, port = start_server("--grpc-server", "--reply-size", str(args.reply_size),
                                        "--ca", str(identity.cert_file), "--key", str(identity.key_file))
            servers.callback(stop, server)
            clients["grpcio"] = ("grpc", f"localhost:{port}", str(identity.cert_file), {})
        server, port = start_server("--udp-echo-server", "--reply-size", str(args.reply_size))
        servers.callback(stop, server)
        clients["floor"] = ("floor", f"127.0.0.1:{port}", "", {})
        clients["hop"] = ("hop", "", "", {})
        for _ in range(args.repeat):
            for name, (kind, url, ca, extra) in clients.items():
                runs[name].append(run_client(kind, url, ca, args, extra))
            # Our calls' time beyond the floor's, in this round, is what its echo server
            # holds sequentially; our time per call, what it leaves between answers in flight.
            ze, floor = runs["ze_sdk"][-1], runs["floor"][-1]
            hold = max(0, round(1e6 / per_call(ze, "sequential")["calls_per_s"]
                                - 1e6 / per_call(floor, "sequential")["calls_per_s"]))
            gap = round(1e6 / per_call(ze, f"{args.concurrency} in flight")["calls_per_s"])
            runs["floor@ze"].append(run_client("floor@ze", clients["floor"][1], "", args, {}, hold, gap))

    for name, done in runs.items():
        if done:
            report(name, done)
    if not runs["grpcio"]:
        return 0
    print("CPU per call against grpcio's (run i of each against run i of grpcio's):")
    for name in ("ze_sdk", "floor", "hop", "floor@ze"):
        for mode in runs[name][0]:
            ratios = [per_call(a, mode)["cpu_us"] / per_call(b, mode)["cpu_us"]
                      for a, b in zip(runs[name], runs["grpcio"])]
            print(f"  {name:<8} {mode:<14} {span(ratios, '.2f')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
