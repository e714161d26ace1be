"""Shells: the platform's session plan ("vm.shell") and the agent's "shell" stream.

The plan echoes the request for a machine that exists. The agent answers only a capability
minted for the machine's shells (the session list and the console included). Its session
sends a "$ " prompt (no newline), then echoes every input frame; the input line "exit N"
ends the session with `Exit{N}`, and the control message `Close` with `Exit{0}`. `Resize`
changes the terminal's size. The call notes, in `order`, every input and control message in
the order it arrived (an input past ORDER_TEXT bytes as ["input bytes", its size]);
`received`, the input's bytes so far, and at the `Close` or the clean end of the client's data
`digest` (SHA-256 of the input, hex), with `close_at` (the `Close`'s arrival,
CLOCK_MONOTONIC). Anything else (two exits, `Detached`, a reset, a wrong reply) is
scripted.
"""

from __future__ import annotations

import hashlib
import re
import time
from typing import Any

from ..call import Call, ClientReset
from ..guest import check_capability
from ..shells import CONSOLE, ShellSession, shells_of
from . import operation

CONTROL = "ze_rpc::ShellControl"
PROMPT = b"$ "
ORDER_TEXT = 4096  # the longest input `order` notes as text
_EXIT = re.compile(rb"\s*exit (\d+)\s*")


@operation("vm.shell")
async def vm_shell(call: Call) -> dict[str, Any]:
    plan = call.request["plan"]
    call.model.fleet.get(plan["vm_id"])
    return {"plan": plan}


@operation("shell")
async def shell(call: Call) -> None:
    plan = call.request
    check_capability(call.header("authorization"), plan["vm_id"], "Shell")
    shells = shells_of(call.model, plan["vm_id"])
    mode = plan["mode"]
    if mode == "List":
        await call.reply({"Listed": {"sessions": shells.listing()}})
        return
    if "Create" in mode:
        session = shells.create(mode["Create"]["command"])
    else:
        session = shells.attach(mode["Attach"]["session"])
    session.size = (plan["cols"], plan["rows"])
    await call.reply({"Attached": {"session": session.id}})
    await _run(call, session)


async def _run(call: Call, session: ShellSession) -> None:
    session.attached = True
    order: list[Any] = []
    call.note("order", order)
    digest = hashlib.sha256()
    received = 0
    try:
        await call.send_bytes(PROMPT)
        while (frame := await call.read_frame()) is not None:
            lane, payload = frame
            if lane == 0:
                # Bulk input is noted by its size: the log, which tests read whole again and
                # again, would otherwise carry every byte of it.
                order.append(["input", payload.decode(errors="replace")] if len(payload) <= ORDER_TEXT
                             else ["input bytes", len(payload)])
                received += len(payload)
                digest.update(payload)
                call.note("received", received)
                ending = _EXIT.fullmatch(payload)
                if ending is not None and session.id != CONSOLE:
                    await _exit(call, session, int(ending[1]))
                    return
                await call.send_bytes(payload)
                continue
            control = call.decode(CONTROL, payload)
            if control == "Close":
                order.append(["close"])
                call.note("close_at", time.monotonic())
                call.note("digest", digest.hexdigest())
                if session.id != CONSOLE:
                    await _exit(call, session, 0)
                return
            size = control["Resize"]
            session.size = (size["cols"], size["rows"])
            order.append(["resize", size["cols"], size["rows"]])
    except ClientReset as exc:
        call.note("client_reset", exc.code)
        raise
    finally:
        session.attached = False
    call.note("digest", digest.hexdigest())
    call.note("client_finished", True)


async def _exit(call: Call, session: ShellSession, code: int) -> None:
    session.exited = True
    await call.yield_({"Exit": {"code": code}})
