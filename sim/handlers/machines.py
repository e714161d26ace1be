"""Machines: lookup, control, telemetry, readiness, creation and its progress, snapshots and
the status subscription, over the model's fleet.

The progress-reporting operations ("vm.start", "vm.vcs.restore", "vm.build_commit") send a
few events, then hold while the guest boots (when the request asks for a wait), sending a
heartbeat event every `heartbeat_s` so that the client's idle limit never fires on a call
that is alive, then reply. A test that needs another sequence scripts the call.
"""

from __future__ import annotations

import time
from typing import Any

from ..call import Call
from ..errors import PlatformError, invalid_request, not_found
from ..model.machines import TEMPLATE_NAMES, Machine
from . import operation

NODE = "sim-node-1"
READY_AT = "2023-11-14T22:13:21Z"
HEARTBEAT = {"StepDetail": {"step_id": 0, "detail": "waiting for the guest to boot"}}


def _fleet(call: Call) -> Any:
    return call.model.fleet


def _machine(call: Call, key: str = "vm_id") -> Machine:
    return _fleet(call).get(call.request[key])


# -- lookup --

@operation("vm.list")
async def vm_list(call: Call) -> dict[str, Any]:
    call.note("status", call.request.get("status"))
    return {"vms": [m.wire() for m in _fleet(call).machines]}


@operation("vm.get")
async def vm_get(call: Call) -> dict[str, Any]:
    return {"vm": _machine(call).wire()}


@operation("vm.get_by_name")
async def vm_get_by_name(call: Call) -> dict[str, Any]:
    return {"vm": _fleet(call).by_name(call.request["name"]).wire()}


# -- control --

@operation("vm.stop")
async def vm_stop(call: Call) -> dict[str, Any]:
    machine = _machine(call)
    _fleet(call).stop(machine)
    return {"vm": machine.wire()}


@operation("vm.restart")
async def vm_restart(call: Call) -> dict[str, Any]:
    machine = _machine(call)
    _fleet(call).restart(machine)
    return {"vm": machine.wire()}


@operation("vm.rename")
async def vm_rename(call: Call) -> dict[str, Any]:
    machine = _machine(call)
    _fleet(call).rename(machine, call.request["name"])
    return {"vm": machine.wire()}


@operation("vm.delete")
async def vm_delete(call: Call) -> dict[str, Any]:
    _fleet(call).delete(call.request["vm_id"])
    return {}


@operation("vm.reload")
async def vm_reload(call: Call) -> dict[str, Any]:
    machine = _machine(call)
    reply: dict[str, Any] = {}
    for flag, pid in (("guest", "ze_vm_guest_pid"), ("console", "ze_console_pid"),
                      ("agent", "ze_agent_pid")):
        if call.request.get(flag):
            machine.pids += 1
            reply[pid] = machine.pids
    return reply


@operation("vm.sysrq")
async def vm_sysrq(call: Call) -> dict[str, Any]:
    _machine(call)
    call.note("letter", call.request["letter"])
    return {}


@operation("vm.logs")
async def vm_logs(call: Call) -> dict[str, Any]:
    machine = _machine(call)
    stream = call.request.get("stream")
    since = call.request.get("since")
    wanted = {"Workload": ("Workload", "LegacyWorkload")}.get(stream, (stream,))
    entries = [e for e in machine.logs
               if (e["stream"] in wanted or isinstance(e["stream"], dict))
               and (since is None or e["timestamp"] >= since)]
    return {"entries": entries[: call.request["limit"]]}


# -- network and telemetry --

@operation("vm.metrics")
async def vm_metrics(call: Call) -> dict[str, Any]:
    return {"metrics": _machine(call).metrics}


@operation("vm.list_metrics")
async def vm_list_metrics(call: Call) -> dict[str, Any]:
    rows = []
    for m in _fleet(call).machines:
        if m.metrics is None or m.status != "running":
            continue
        rows.append({"vm_id": m.id, "collected_at": m.metrics["collected_at"],
                     "cpu_percent": m.metrics["cpu_percent"],
                     "memory_bytes": m.metrics["memory_bytes"],
                     "memory_limit_bytes": m.metrics["memory_limit_bytes"],
                     "io_read_bytes_per_sec": 10.0, "io_write_bytes_per_sec": 20.0,
                     "net_rx_bytes_per_sec": 30.0, "net_tx_bytes_per_sec": 40.0})
    return {"snapshots": rows}


@operation("vm.set_internet")
async def vm_set_internet(call: Call) -> dict[str, Any]:
    machine = _machine(call)
    if call.request.get("ingress") is not None:
        machine.internet_ingress = call.request["ingress"]
    if call.request.get("egress") is not None:
        machine.internet_egress = call.request["egress"]
    return {"vm": machine.wire()}


@operation("vm.apply_groups")
async def vm_apply_groups(call: Call) -> dict[str, Any]:
    machine = _machine(call)
    wanted = list(dict.fromkeys(call.request["groups"]))
    added = sorted(set(wanted) - set(machine.groups))
    removed = sorted(set(machine.groups) - set(wanted))
    machine.groups = wanted
    return {"added": added, "removed": removed}


@operation("vm.reconfigure_network")
async def vm_reconfigure_network(call: Call) -> dict[str, Any]:
    _machine(call)
    return {}


@operation("vm.list_local_endpoints")
async def vm_list_local_endpoints(call: Call) -> dict[str, Any]:
    return {"endpoints": _fleet(call).local_endpoints}


@operation("vm.startup_info")
async def vm_startup_info(call: Call) -> dict[str, Any]:
    return {"startup_info": _machine(call).startup}


@operation("vm.runtime_status")
async def vm_runtime_status(call: Call) -> dict[str, Any]:
    return {"runtime": _machine(call).runtime}


# -- readiness --

async def _wait_for_guest(call: Call, machine: Machine, wait_ms: int, *,
                          progress: bool) -> dict[str, Any] | None:
    """Holds until the guest is ready or `wait_ms` runs out; the readiness it ended with
    (Ready, or NotReady with how long it waited), None when the machine is not running.
    With `progress`, heartbeat events flow while it holds."""
    if machine.status != "running":
        return None
    if machine.boot.not_ready_at_once:
        return {"NotReady": {"waited_ms": 0, "detail": "the guest agent did not answer"}}
    ready_in = machine.ready_in(time.monotonic())
    limit = wait_ms / 1000
    hold = limit if ready_in is None else min(limit, ready_in)
    started = time.monotonic()
    if hold > 0:
        if progress:
            await call.hold(hold, heartbeat=_fleet(call).heartbeat_s, beat=HEARTBEAT)
        else:
            await call.hold(hold)
    ready_in = machine.ready_in(time.monotonic())
    if ready_in is not None and ready_in <= 0:
        return {"Ready": {"at_rfc3339": READY_AT}}
    waited = int((time.monotonic() - started) * 1000)
    return {"NotReady": {"waited_ms": min(waited, wait_ms) if wait_ms else 0,
                         "detail": "guest is still booting"}}


@operation("vm.system_ready")
async def vm_system_ready(call: Call) -> dict[str, Any]:
    machine = _machine(call)
    readiness = await _wait_for_guest(call, machine, call.request["wait_ms"], progress=False)
    if readiness is None:
        return {"NotReady": {"reason": "VmNotRunning", "waited_ms": 0}}
    if "Ready" in readiness:
        return readiness
    return {"NotReady": {"reason": "GuestNotReady", **readiness["NotReady"]}}


# -- progress-reporting operations --

@operation("vm.start")
async def vm_start(call: Call) -> dict[str, Any]:
    machine = _machine(call)
    fleet = _fleet(call)
    await call.yield_({"AllocatingVm": {"node": NODE, "region": machine.region.slug}})
    fleet.start(machine)
    await call.yield_({"StartingVm": {"vm_id": machine.id}})
    await call.yield_({"Running": {"vm_id": machine.id}})
    return {"vm": machine.wire()}


@operation("vm.vcs.restore")
async def vm_vcs_restore(call: Call) -> dict[str, Any]:
    fleet = _fleet(call)
    snapshot = fleet.snapshot(call.request["snapshot_id"])
    if snapshot.status != "ready":
        raise invalid_request(f"snapshot {snapshot.id} is {snapshot.status}; only a ready "
                              "snapshot can be restored")
    source = next((m for m in fleet.machines if m.id == snapshot.vm_id), None)
    region = call.request.get("aux_text2") or (source.region.slug if source else None)
    await call.yield_({"Forking": {"snapshot_id": snapshot.id}})
    machine = fleet.add(call.request.get("name"), source.image if source else "ze/base:latest",
                        region)
    call.note("machine_id", str(machine.id))
    await call.yield_({"StartingVm": {"vm_id": machine.id}})
    await call.yield_({"Running": {"vm_id": machine.id}})
    return {"vm": machine.wire()}


def _create_params(request: dict[str, Any]) -> Any:
    """What makes two creates with one key the same create: everything but the wait."""
    return {k: v for k, v in request.items() if k != "ready_wait_ms"}


@operation("vm.build_commit")
async def vm_build_commit(call: Call) -> dict[str, Any]:
    fleet = _fleet(call)
    request = call.request
    image = request["image"]
    key = request.get("idempotency_key")
    earlier = fleet.dedupe(key, _create_params(request))
    if earlier is not None:
        return {"vm": earlier.wire(), "deduplicated": True,
                "readiness": {"NotReady": {"waited_ms": 0}} if not request.get("ready_wait_ms")
                else {"Ready": {"at_rfc3339": READY_AT}}}
    if image not in TEMPLATE_NAMES:
        raise not_found("Image", image)
    await call.yield_({"ResolvingImage": {"image": image}})
    await call.yield_({"AllocatingVm": {"node": NODE, "region": request["region"]}})
    machine = fleet.add(request.get("name"), image, request["region"],
                        ipv4=bool(request.get("ipv4")), groups=request.get("groups") or [])
    fleet.remember(key, _create_params(request), machine)
    call.note("machine_id", str(machine.id))
    await call.yield_({"StartingVm": {"vm_id": machine.id}})
    wait_ms = request.get("ready_wait_ms") or 0
    if wait_ms == 0:
        readiness: dict[str, Any] = {"NotReady": {"waited_ms": 0}}
    else:
        readiness = await _wait_for_guest(call, machine, wait_ms, progress=True) or {}
        if "Ready" in readiness:
            await call.yield_({"Ready": {"vm_id": machine.id}})
    return {"vm": machine.wire(), "readiness": readiness, "deduplicated": False}


@operation("template.create")
async def template_create(call: Call) -> dict[str, Any]:
    fleet = _fleet(call)
    request = call.request
    reply: dict[str, Any] = {"pinned_ref": request["pinned_ref"], "rev": request["rev"],
                             "system": "x86_64-linux", "attached": False, "cache_hit": False}
    for phase in ("CreatingVm", "StartingVm", "Building"):
        await call.yield_({"Phase": {"phase": phase}})
    await call.yield_({"Output": {"stdout": b"building " + request["installable"].encode() + b"\n",
                                  "stderr": b"evaluating\n"}})
    await call.yield_({"Phase": {"phase": "Activating"}})
    if fleet.template_without_vm > 0:
        # Another caller's build of this revision finished first: no boot slot here.
        fleet.template_without_vm -= 1
        reply["attached"] = True
        return reply
    spec = request["spec"]
    machine = fleet.add(spec.get("name"), request["pinned_ref"], spec["region"],
                        ipv4=bool(spec.get("ipv4")), groups=spec.get("groups") or [])
    call.note("machine_id", str(machine.id))
    reply["vm"] = machine.wire()
    return reply


# -- snapshots --

@operation("vm.snapshot")
async def vm_snapshot(call: Call) -> dict[str, Any]:
    machine = _machine(call)
    snapshot = _fleet(call).capture(machine)
    return {"vm": machine.wire(), "snapshot_id": snapshot.id}


@operation("vm.vcs.list_snapshots")
async def vm_vcs_list_snapshots(call: Call) -> dict[str, Any]:
    return {"snapshots": [s.wire() for s in _fleet(call).list_snapshots(call.request["vm_id"])]}


# -- status subscription --

@operation("streaming.subscribe_vm_status")
async def subscribe_vm_status(call: Call) -> None:
    """The machine's current status, then nothing until the client goes (noted
    `client_stopped`). A machine that is gone ends the subscription at once, as does
    `status_close_at_once`."""
    fleet = _fleet(call)
    try:
        machine = fleet.get(call.request["vm_id"])
    except PlatformError:
        return
    if fleet.status_close_at_once:
        return
    await call.yield_({"vm_id": machine.id, "status": machine.status.capitalize(),
                       "timestamp": call.model.clock.now()})
    await call.hold(None)
    call.note("client_stopped", True)
