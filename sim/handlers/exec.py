"""Commands inside a machine: the agent's "exec", which runs a command and streams its
output, and the platform's "vm.spawn", which starts one without waiting.

The guest understands a handful of commands, alone or as a `bash -c` script of commands
separated by ";": `echo WORDS` (with a trailing `>&2`, to stderr), `exit N`, `cat PATH`,
`true` and `false`; anything else is "command not found" with status 127. Each command's
output is one yield. Anything fancier is scripted (`script` on "exec")."""

from __future__ import annotations

import shlex
from typing import Any

from ..call import Call
from ..guest import Guest, check_capability
from ..model.machines import Machine
from . import operation

Output = tuple[bytes, bytes]


def agent_machine(call: Call) -> Machine:
    """The machine an agent call names, once its capability checks out."""
    vm_id = call.request["vm_id"]
    check_capability(call.header("authorization"), vm_id, "Exec")
    return call.model.fleet.get(vm_id)


def _text(path: Any) -> str:
    return path.decode("utf-8", "surrogateescape") if isinstance(path, bytes) else str(path)


def _simple(guest: Guest, words: list[str]) -> tuple[Output, int | None]:
    """One command's output and its status (None for 0)."""
    if not words:
        return (b"", b""), None
    name, args = words[0], words[1:]
    if name == "echo":
        to_stderr = bool(args) and args[-1] == ">&2"
        line = (" ".join(args[:-1] if to_stderr else args) + "\n").encode()
        return ((b"", line) if to_stderr else (line, b"")), None
    if name == "exit":
        return (b"", b""), int(args[0]) if args else 0
    if name == "cat":
        out = b""
        for path in args:
            f = guest.files.get(path)
            if f is None:
                return (out, f"cat: {path}: No such file or directory\n".encode()), 1
            out += f.data
        return (out, b""), None
    if name in ("true", "false"):
        return (b"", b""), None if name == "true" else 1
    return (b"", f"{name}: command not found\n".encode()), 127


def run(guest: Guest, argv: list[str]) -> tuple[list[Output], int]:
    """The yields and the exit status of `argv`."""
    if len(argv) >= 3 and argv[0] == "bash" and argv[1] == "-c":
        commands = [shlex.split(part) for part in argv[2].split(";")]
    else:
        commands = [list(argv)]
    outputs: list[Output] = []
    status = 0
    for words in commands:
        output, code = _simple(guest, words)
        if output != (b"", b""):
            outputs.append(output)
        status = code or 0  # as bash: the last command's status
        if words and words[0] == "exit":
            break
    return outputs, status


@operation("exec")
async def exec_(call: Call) -> dict[str, Any]:
    machine = agent_machine(call)
    command = list(call.request["command"])
    working_dir = call.request.get("working_dir")
    call.note("command", command)
    call.note("working_dir", None if working_dir is None else _text(working_dir))
    outputs, status = run(machine.guest, command)
    for stdout, stderr in outputs:
        await call.yield_({"stdout": stdout, "stderr": stderr})
    return {"exit_code": status}


@operation("vm.spawn")
async def vm_spawn(call: Call) -> dict[str, Any]:
    """Starts the command once per idempotency key: a retry gets the first pid."""
    guest = call.model.fleet.get(call.request["vm_id"]).guest
    key = call.header("idempotency-key")
    if key is not None and key in guest.spawn_keys:
        return {"pid": guest.spawn_keys[key]}
    working_dir = call.request.get("working_dir")
    pid = guest.spawn(list(call.request["command"]), None if working_dir is None else _text(working_dir))
    if key is not None:
        guest.spawn_keys[key] = pid
    return {"pid": pid}
