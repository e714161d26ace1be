"""The account's machines and snapshots, and the boot model of new machines."""

from __future__ import annotations

import time
import uuid
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, ClassVar

from ..errors import PlatformError, conflict, not_found
from ..guest import Guest
from .regions import Region
from .secrets import MachineSecretCopy
from .stateful import Stateful

if TYPE_CHECKING:
    from .account import Model


# Template names the platform's cache holds; any other name is not found.
TEMPLATE_NAMES = ("ze/base:latest", "base:v2")


@dataclass
class Boot:
    """When a booted machine's guest answers ready: `ready_after_s` seconds after the boot
    started, `never`, or `not_ready_at_once` (a readiness question is answered NotReady
    without being held, as a guest whose platform gave up does)."""

    ready_after_s: float = 0.0
    never: bool = False
    not_ready_at_once: bool = False

    @classmethod
    def from_json(cls, doc: dict[str, Any]) -> Boot:
        unknown = set(doc) - {"ready_after_s", "never", "not_ready_at_once"}
        if unknown:
            raise ValueError(f"a boot model has no {', '.join(sorted(unknown))}")
        return cls(float(doc.get("ready_after_s", 0.0)), bool(doc.get("never", False)),
                   bool(doc.get("not_ready_at_once", False)))


@dataclass
class Machine(Stateful):
    TRANSITIONS: ClassVar[dict[tuple[str, str], str]] = {
        ("running", "stop"): "stopped",
        ("running", "restart"): "running",
        ("stopped", "start"): "running",
        ("failed", "start"): "running",
        ("running", "start"): "running",
    }

    id: uuid.UUID
    name: str
    image: str
    status: str  # "running", "stopped", "failed"
    ipv6: str
    region: Region | None  # None only when a test strips it
    created_at: int
    ipv4: str | None = None
    memory_mib: int = 1024
    cpu_cores: int = 1
    started_at: int | None = None
    stopped_at: int | None = None
    failure_reason: str | None = None
    internet_ingress: bool = True
    internet_egress: bool = True
    groups: list[str] = field(default_factory=list)
    boot: Boot = field(default_factory=Boot)
    # time.monotonic() of the last boot, for the readiness questions
    booted_at: float = 0.0
    # Fixtures in the codec's form; `logs` entries may carry stream indices the client
    # refuses ({"$unknown": 5}), written as they are.
    metrics: dict[str, Any] | None = None
    startup: dict[str, Any] | None = None
    runtime: Any = field(default_factory=lambda: {"Absent": {"reason": "NotTrackedByVmm"}})
    logs: list[dict[str, Any]] = field(default_factory=list)
    pids: int = 100
    secrets: dict[str, MachineSecretCopy] = field(default_factory=dict)
    guest: Guest = field(default_factory=Guest)  # what runs and is stored inside

    def what(self) -> str:
        return f"machine {self.name}"

    def ready_in(self, now: float) -> float | None:
        """Seconds until the guest is ready (0: it is), None when it never will be."""
        if self.status != "running" or self.boot.never or self.boot.not_ready_at_once:
            return None
        return max(0.0, self.booted_at + self.boot.ready_after_s - now)

    def wire(self) -> dict[str, Any]:
        return {
            "id": self.id, "name": self.name, "image": self.image,
            "status": self.status.capitalize(), "ipv6": self.ipv6, "ipv4": self.ipv4,
            "memory_mib": self.memory_mib, "cpu_cores": self.cpu_cores, "ephemeral": False,
            "started_at": self.started_at, "stopped_at": self.stopped_at,
            "failure_reason": self.failure_reason, "created_at": self.created_at,
            "updated_at": self.created_at,
            "region": self.region.wire() if self.region is not None else None,
            "owner_id": self.id, "disk_bytes_used": 0,
            "internet_ingress": self.internet_ingress, "internet_egress": self.internet_egress,
        }

    def snapshot_view(self) -> dict[str, Any]:
        """What the control channel shows of a machine."""
        return {"id": str(self.id), "name": self.name, "status": self.status,
                "groups": list(self.groups), "internet_ingress": self.internet_ingress,
                "internet_egress": self.internet_egress, "image": self.image,
                "region": self.region.slug if self.region is not None else None}


@dataclass
class Snapshot(Stateful):
    TRANSITIONS: ClassVar[dict[tuple[str, str], str]] = {
        ("capturing", "replicate"): "ready",
        ("capturing", "give_up"): "failed",
    }

    id: uuid.UUID
    vm_id: uuid.UUID
    status: str  # "capturing", "ready", "failed"
    memory_mib: int
    created_at: int
    parent_id: uuid.UUID | None = None
    # Listings of its machine's snapshots until it turns ready (None: never), and until it
    # disappears from them (None: never).
    ready_after_polls: int | None = 1
    vanish_after_polls: int | None = None
    polls: int = 0

    def wire(self) -> dict[str, Any]:
        return {"id": self.id, "vm_id": self.vm_id, "parent_id": self.parent_id,
                "status": self.status.capitalize(), "memory_mib": self.memory_mib,
                "created_at_millis": self.created_at}

    def view(self) -> dict[str, Any]:
        return {"id": str(self.id), "vm_id": str(self.vm_id), "status": self.status,
                "ready_after_polls": self.ready_after_polls,
                "vanish_after_polls": self.vanish_after_polls, "polls": self.polls}


@dataclass
class Fleet:
    """The account's machines and snapshots, and what creating one remembers."""

    model: Model
    machines: list[Machine] = field(default_factory=list)
    snapshots: list[Snapshot] = field(default_factory=list)
    # idempotency key -> (the create's parameters less its wait, the machine it made)
    keys: dict[str, tuple[Any, uuid.UUID]] = field(default_factory=dict)
    heartbeat_s: float = 20.0  # progress heartbeats while a call holds for readiness
    boot: Boot = field(default_factory=Boot)  # the boot model of machines made from now on
    # "template.create" calls still to answer without a machine of their own
    template_without_vm: int = 0
    # status subscriptions end at once, as for a machine the platform lost track of
    status_close_at_once: bool = False
    # what "vm.list_local_endpoints" answers, in the codec's form: none by default, since
    # the simulator is never on the platform's own network
    local_endpoints: list[dict[str, Any]] = field(default_factory=list)
    _made: int = 0

    # -- lookup --

    def get(self, vm_id: Any) -> Machine:
        vm_id = uuid.UUID(str(vm_id))
        found = next((m for m in self.machines if m.id == vm_id), None)
        if found is None:
            raise not_found("Vm", str(vm_id))
        return found

    def by_name(self, name: str) -> Machine:
        found = next((m for m in self.machines if m.name == name), None)
        if found is None:
            raise not_found("Vm", name)
        return found

    def find(self, reference: str) -> Machine:
        """A machine by its id text or its name (the control channel's references)."""
        try:
            return self.get(uuid.UUID(reference))
        except (ValueError, PlatformError):
            return self.by_name(reference)

    # -- changes --

    def add(self, name: str | None, image: str, region: str | None, *, status: str = "running",
            ipv4: bool = False, groups: list[str] | None = None,
            boot: Boot | None = None) -> Machine:
        clock = self.model.clock
        self._made += 1
        vm_id = self.model.ids.v7(clock.advance())
        if name is None or name == "":
            name = f"machine-{self._made}"
        if any(m.name == name for m in self.machines):
            raise conflict(f"a machine named {name} already exists")
        machine = Machine(
            id=vm_id, name=name, image=image, status=status,
            ipv6=f"fd00:5a::{self._made:x}", region=self.model.region(region or "us-west-1"),
            created_at=clock.now(), ipv4=f"198.51.100.{self._made}" if ipv4 else None,
            started_at=clock.now() if status == "running" else None,
            groups=list(groups or []), boot=boot or Boot(**vars(self.boot)),
            booted_at=time.monotonic(),
            metrics={"vm_id": vm_id, "cpu_percent": 12.5, "memory_percent": 40.0,
                     "network_rx_bytes": 1000, "network_tx_bytes": 2000, "uptime_secs": 60,
                     "collected_at": clock.now(), "memory_bytes": 429_496_729,
                     "memory_limit_bytes": 1_073_741_824, "io_read_bytes": 4096,
                     "io_write_bytes": 8192},
            startup={"mode": "FullBoot", "total_ms": 850,
                     "stages": {"boot_ms": 400, "spawn_vmm_ms": 50, "guest_ready_ms": 400}},
            logs=[{"timestamp": clock.now() + i, "vm_id": vm_id, "stream": stream,
                   "message": text}
                  for i, (stream, text) in enumerate((("Kernel", "Linux version 6.1"),
                                                      ("Workload", "listening on :8080"),
                                                      ("LegacyWorkload", "ready"),
                                                      ("Platform", "machine started")))],
        )
        self.machines.append(machine)
        return machine

    def start(self, machine: Machine) -> None:
        machine.apply("start")
        machine.started_at = self.model.clock.advance()
        machine.booted_at = time.monotonic()

    def stop(self, machine: Machine) -> None:
        machine.apply("stop")
        machine.stopped_at = self.model.clock.advance()

    def restart(self, machine: Machine) -> None:
        machine.apply("restart")
        machine.started_at = self.model.clock.advance()
        machine.booted_at = time.monotonic()

    def rename(self, machine: Machine, name: str) -> None:
        if any(m.name == name and m is not machine for m in self.machines):
            raise conflict(f"a machine named {name} already exists")
        machine.name = name

    def delete(self, vm_id: Any) -> None:
        machine = self.get(vm_id)
        self.machines.remove(machine)

    def dedupe(self, key: str | None, params: Any) -> Machine | None:
        """The machine an earlier create with this key made, for the same parameters;
        Conflict for other parameters; None for a key not seen yet."""
        if key is None or key not in self.keys:
            return None
        seen, vm_id = self.keys[key]
        if seen != params:
            raise conflict(f"idempotency key {key} was used for a create with other parameters")
        return self.get(vm_id)

    def remember(self, key: str | None, params: Any, machine: Machine) -> None:
        if key is not None:
            self.keys[key] = (params, machine.id)

    # -- snapshots --

    def capture(self, machine: Machine) -> Snapshot:
        if any(s.vm_id == machine.id and s.status == "capturing" for s in self.snapshots):
            raise conflict(f"a snapshot of machine {machine.id} is already capturing")
        parent = next((s for s in reversed(self.snapshots) if s.vm_id == machine.id), None)
        snapshot = Snapshot(id=self.model.ids.v7(self.model.clock.advance()), vm_id=machine.id,
                            status="capturing", memory_mib=machine.memory_mib,
                            created_at=self.model.clock.now(),
                            parent_id=parent.id if parent else None)
        self.snapshots.append(snapshot)
        return snapshot

    def snapshot(self, snapshot_id: Any) -> Snapshot:
        snapshot_id = uuid.UUID(str(snapshot_id))
        found = next((s for s in self.snapshots if s.id == snapshot_id), None)
        if found is None:
            raise not_found("Snapshot", str(snapshot_id))
        return found

    def list_snapshots(self, vm_id: Any) -> list[Snapshot]:
        """A listing, newest first. Each listing counts as one look at every snapshot of
        the machine: a capture turns ready, or vanishes, after its number of looks."""
        vm_id = uuid.UUID(str(vm_id))
        listed = []
        for s in [s for s in self.snapshots if s.vm_id == vm_id]:
            s.polls += 1
            if s.vanish_after_polls is not None and s.polls >= s.vanish_after_polls:
                self.snapshots.remove(s)
                continue
            if s.status == "capturing" and s.ready_after_polls is not None \
                    and s.polls >= s.ready_after_polls:
                s.apply("replicate")
            listed.append(s)
        return list(reversed(listed))

    # -- the control channel --

    def view(self) -> dict[str, Any]:
        return {"machines": [m.snapshot_view() for m in self.machines],
                "snapshots": [s.view() for s in self.snapshots],
                "heartbeat_s": self.heartbeat_s, "template_without_vm": self.template_without_vm}

    def patch(self, doc: dict[str, Any]) -> None:
        """{"machine": ref, "set": {...}} changes one machine ("boot" takes a boot model,
        "logs", "metrics", "startup", "runtime" fixtures in the codec's form);
        {"snapshot": id, "set": {...}} one snapshot ("vanish" drops it now);
        {"set": {...}} the fleet ("heartbeat_s", "boot", "template_without_vm",
        "status_close_at_once", "local_endpoints")."""
        changes = doc.get("set", {})
        if not isinstance(changes, dict):
            raise ValueError("set takes an object")
        if "machine" in doc:
            target: Any = self.find(doc["machine"])
        elif "snapshot" in doc:
            target = self.snapshot(doc["snapshot"])
            if changes.pop("vanish", False):
                self.snapshots.remove(target)
        else:
            target = self
        for key, value in changes.items():
            if key == "boot":
                value = Boot.from_json(value)
            if not hasattr(target, key) or key.startswith("_") or key in ("id", "model"):
                raise ValueError(f"{type(target).__name__} has no settable {key}")
            setattr(target, key, value)


def seed_fleet(model: Model) -> Fleet:
    """"web" running and ready, "db" stopped."""
    fleet = Fleet(model)
    web = fleet.add("web", "ze/base:latest", "us-west-1", ipv4=True, groups=["frontend"])
    db = fleet.add("db", "base:v2", "eu-central-1")
    db.status, db.stopped_at = "stopped", model.clock.advance()
    # "web" holds a copy of the account's DATABASE_URL and a certificate of its own as a file.
    t = model.clock.now()
    web.secrets = {
        "DATABASE_URL": MachineSecretCopy(model.ids.v7(t), "DATABASE_URL", "seeded-database_url", "Env", t, t),
        "TLS_CERT": MachineSecretCopy(model.ids.v7(t), "TLS_CERT", "seeded-tls_cert", "File", t, t),
    }
    return fleet
