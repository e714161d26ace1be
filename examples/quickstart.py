"""Quickstart: create a machine, run a command in it, keep a file there, snapshot it, delete it.

    ZE_TOKEN=... python3 examples/quickstart.py

The client takes its credential and server from its arguments, the environment (ZE_TOKEN,
ZE_SERVER, ZE_TLS_CA_FILE) or the configuration file. `scripts/demo` runs this program
against the platform simulator. Everything it creates it deletes again before it ends.
"""

import asyncio
import sys

import ze_sdk

NAME = "quickstart"
COMMAND = ["bash", "-c", "echo hello from inside the machine; echo counting: 1 2 3; echo a warning >&2"]
NOTE_PATH = "/srv/note.txt"
NOTE = "written by the quickstart\n"


async def create(client: ze_sdk.Client) -> str:
    """Creates the machine, printing its progress as the platform reports it; its id."""
    print(f'Creating a machine named "{NAME}":')
    stream = await client.machines().create_stream(ze_sdk.CreateMachineOptions(name=NAME))
    async for frame in stream:
        print(f"  {frame.kind:<16} {frame.message}")
        if not frame.finished:
            continue
        if frame.machine is None or frame.machine_id is None:
            sys.exit(f"The create failed: {frame.error}")
        machine = frame.machine
        booted = frame.readiness is not None and frame.readiness.state == ze_sdk.ReadinessState.READY
        print(f"Machine {machine.name} ({machine.id}) is {machine.status.value} in {machine.region}"
              + ("; its guest has finished booting." if booted else "; its guest is still booting."))
        return frame.machine_id
    sys.exit("The create stream ended without its last frame.")


async def run_command(machine: ze_sdk.Machine) -> None:
    """Runs COMMAND, printing each line of its output as it arrives."""
    print("\nRunning a command in it, its output as it arrives (stderr marked with !):")
    pending = {"|": b"", "!": b""}

    def show(mark: str, data: bytes) -> None:
        *lines, pending[mark] = (pending[mark] + data).split(b"\n")
        for line in lines:
            print(f"  {mark} {line.decode(errors='replace')}")

    exit_code = None
    async for chunk in await machine.exec_stream(COMMAND):
        show("|", chunk.stdout)
        show("!", chunk.stderr)
        exit_code = chunk.exit_code
    for mark, rest in pending.items():
        if rest:
            show(mark, b"\n")
    print(f"The command exited with {exit_code}.")


async def main() -> None:
    client = ze_sdk.Client()  # reads the configuration; opens nothing yet
    me = await client.me()
    print(f"Platform {client.base_url()}, account {me.username} <{me.email}>.")
    regions = [region.slug for region in await client.regions().list()]
    print(f"Its machines can run in {', '.join(regions)}.\n")

    machine_id = await create(client)
    # A handle onto a machine that exists; closing it releases it, the delete below removes it.
    async with client.machines().connect(machine_id) as machine:
        try:
            await run_command(machine)

            written = await machine.write_file(NOTE_PATH, NOTE)
            read = await machine.read_file(NOTE_PATH)
            print(f"\nWrote {written} bytes to {NOTE_PATH} and read them back: {read!r}")

            snapshot = await machine.snapshot()
            state = await machine.wait_snapshot_ready(snapshot.snapshot_id, 60_000)
            print(f"Took snapshot {snapshot.snapshot_id}; its capture is {state.value}.")
        finally:
            await machine.delete()
            print(f"Deleted machine {NAME}.\n")

    # Every failure is a ZeError subclass, one per condition a caller can act on.
    stranger = ze_sdk.Client(token="ze_key_of_nobody")
    try:
        await stranger.me()
    except ze_sdk.Unauthorized as error:
        print(f"A key the platform does not know is refused: {type(error).__name__}: {error}")


if __name__ == "__main__":
    asyncio.run(main())
