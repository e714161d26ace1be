# The typing surface of ze_sdk. Rendered by tools/api_surface/render_stubs.py from the surface
# description that the native module carries; do not edit, render it again.

import builtins
import enum
from collections.abc import Awaitable, Iterator, Sequence
from typing import Any, Literal, final

__version__: str

__all__ = [
    "MachineStatus",
    "LogStream",
    "SnapshotStatus",
    "SnapshotWait",
    "ReadinessState",
    "Scope",
    "ApiKey",
    "MachineInfo",
    "ExecResult",
    "ExecChunk",
    "LogEntry",
    "DirEntry",
    "MachineStatusEvent",
    "Snapshot",
    "UsageSummary",
    "CreatedKey",
    "Me",
    "MachineProgress",
    "ShellInfo",
    "Secret",
    "SecretRotation",
    "SecretWrite",
    "MachineSecret",
    "BillingLifecycle",
    "AutoRecharge",
    "TopUp",
    "BillingLimits",
    "BillingStatus",
    "UsageEvent",
    "AccountActivity",
    "ResourceSpend",
    "InstanceSpend",
    "DailySpend",
    "UsagePoint",
    "UsageReport",
    "Checkout",
    "Group",
    "GroupMember",
    "AddedMember",
    "Preview",
    "PreviewService",
    "PreviewDetail",
    "Volume",
    "VolumeSnapshot",
    "Attribute",
    "TraceSummary",
    "TraceSpan",
    "TraceEvent",
    "TraceWarning",
    "TraceDetail",
    "PlatformLog",
    "StartedMigration",
    "Migration",
    "Region",
    "CreateMachineOptions",
    "MachineReadiness",
    "SwitchProgress",
    "MachineMetrics",
    "MachineUsage",
    "LocalEndpoint",
    "ReloadedDaemons",
    "StartupInfo",
    "GroupChanges",
    "SnapshotRef",
    "RuntimeStatus",
    "TemplateImage",
    "GithubRunnerToken",
    "Client",
    "Keys",
    "Machines",
    "Machine",
    "Snapshots",
    "Usage",
    "ShellSession",
    "ByteStream",
    "UdpForward",
    "Secrets",
    "MachineSecrets",
    "Groups",
    "Previews",
    "Volumes",
    "Observability",
    "Migrations",
    "Regions",
    "PortForward",
    "Templates",
    "Ci",
    "MachinesCreateStreamStream",
    "MachineExecStreamStream",
    "MachineTailLogsStream",
    "MachineWatchStream",
    "MachineStartStreamingStream",
    "MachineTailLogsBytesStream",
    "MachineReadFileStreamStream",
    "MachineSwitchStreamStream",
    "SnapshotsRestoreStreamingStream",
    "ShellSessionOutputStream",
    "ByteStreamOutputStream",
    "UdpForwardDatagramsStream",
    "ZeError",
    "Unauthorized",
    "PermissionDenied",
    "NotFound",
    "InvalidArgument",
    "PaymentRequired",
    "RateLimited",
    "Conflict",
    "Unavailable",
    "Cancelled",
    "CommandFailed",
    "Internal",
]

class MachineStatus(enum.StrEnum):
    """What a machine's lifecycle is doing.

    Three states and no fourth. There is no "starting": a machine that is
    coming up already reports `Running` and answers when it answers, which
    is what `CreateMachineOptions.ready_wait_ms` decides.
    """
    RUNNING = "running"
    STOPPED = "stopped"
    FAILED = "failed"

class LogStream(enum.StrEnum):
    """Which capture a log line came from.

    The four captures are separate files on the host and are never merged
    server-side: one read returns one of them, in its native order. A
    caller who wants a combined view reads each stream and merges them.
    """
    WORKLOAD = "workload"
    KERNEL = "kernel"
    DIAGNOSTIC = "diagnostic"
    PLATFORM = "platform"

class SnapshotStatus(enum.StrEnum):
    """How far along a snapshot's capture is.

    Capture is two-phase, so a snapshot exists before its bytes do: only a
    `SnapshotStatus.READY` snapshot can be restored.
    """
    CAPTURING = "capturing"
    READY = "ready"
    FAILED = "failed"

class SnapshotWait(enum.StrEnum):
    """How a wait for a snapshot's capture ended.

    Wider than `SnapshotStatus` because waiting has two outcomes that
    are not capture states: the snapshot can vanish, and the caller's
    budget can run out while the capture is still going.
    """
    READY = "ready"
    FAILED = "failed"
    GONE = "gone"
    TIMED_OUT = "timed_out"

class ReadinessState(enum.StrEnum):
    """How a create's readiness wait ended.

    Three outcomes and no catch-all, because "nobody waited" and "we
    waited and the guest is not up" are different answers that a
    `ready: bool` renders identically -- and the one reading `false` on a
    create that never waited is exactly the one a caller acts on wrongly.
    """
    NOT_REQUESTED = "not_requested"
    READY = "ready"
    NOT_READY = "not_ready"

@final
class Scope:
    """One permission grant on a key."""
    def __new__(cls, resource: str, actions: Sequence[str]) -> Scope: ...
    @property
    def resource(self) -> str:
        """The resource family the grant is for, such as "vm"."""
    @property
    def actions(self) -> builtins.list[str]:
        """The actions permitted on it; the single action "*" stands for every
        action.
        """
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class ApiKey:
    """An API key as the platform holds it, without its secret."""
    def __new__(cls, id: str, name: str, key_prefix: str | None, scopes: Sequence[Scope], limit_microcredits: int | None, limit_usd: float | None, consumed_microcredits: int, consumed_usd: float, remaining_microcredits: int | None, remaining_usd: float | None, state: str, created_at: int, expires_at: int | None = None, last_used_at: int | None = None, parent_id: str | None = None) -> ApiKey: ...
    @property
    def id(self) -> str:
        """Stable id. Opaque: pass it back, never parse it."""
    @property
    def name(self) -> str:
        """The label the caller chose; neither unique nor an identifier."""
    @property
    def key_prefix(self) -> str | None:
        """The leading, non-secret slice of the key, for display."""
    @property
    def scopes(self) -> builtins.list[Scope]:
        """The permissions the key carries, as `Scope` records."""
    @property
    def limit_microcredits(self) -> int | None:
        """The spend cap; None for an uncapped key."""
    @property
    def limit_usd(self) -> float | None:
        """The spend cap in US dollars."""
    @property
    def consumed_microcredits(self) -> int:
        """Spent against the cap so far. Metering is asynchronous, so this lags
        real usage by seconds: a cap is an optimistic circuit breaker.
        """
    @property
    def consumed_usd(self) -> float:
        """That spend in US dollars."""
    @property
    def remaining_microcredits(self) -> int | None:
        """The cap minus the consumption; None when uncapped."""
    @property
    def remaining_usd(self) -> float | None:
        """That headroom in US dollars."""
    @property
    def state(self) -> str:
        """"active", "disabled" or "revoked". Disabled is reversible and keeps
        the secret; revoked is permanent and cascades to child keys.
        """
    @property
    def created_at(self) -> int:
        """When the key was minted (Unix epoch milliseconds)."""
    @property
    def expires_at(self) -> int | None:
        """When the key stops authenticating on its own, if ever."""
    @property
    def last_used_at(self) -> int | None:
        """The last successful authentication, if any."""
    @property
    def parent_id(self) -> str | None:
        """The key this one was minted under, when it is a child key."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class MachineInfo:
    """A machine as the platform holds it.

    Acting on the machine takes a `Machine` handle: `client.machines().connect(id)`.
    """
    def __new__(cls, id: str, name: str, image: str, status: MachineStatus | str, ipv6: str, ipv4: str | None, memory_mib: int, cpu_cores: int, region: str | None, internet_ingress: bool, internet_egress: bool, failure_reason: str | None, created_at: int, started_at: int | None = None, stopped_at: int | None = None) -> MachineInfo: ...
    @property
    def id(self) -> str:
        """Stable id. Opaque: pass it back, never parse it."""
    @property
    def name(self) -> str:
        """The name the caller chose, unique within the account."""
    @property
    def image(self) -> str:
        """The image the machine booted from."""
    @property
    def status(self) -> MachineStatus:
        """What the machine's lifecycle is doing."""
    @property
    def ipv6(self) -> str:
        """The machine's IPv6 address, which is also its identity on the network."""
    @property
    def ipv4(self) -> str | None:
        """Its IPv4 address, when one is allocated."""
    @property
    def memory_mib(self) -> int:
        """Guest memory in MiB."""
    @property
    def cpu_cores(self) -> int:
        """Guest virtual CPUs."""
    @property
    def region(self) -> str | None:
        """The region slug, when the machine is placed in a region."""
    @property
    def internet_ingress(self) -> bool:
        """Whether the machine accepts inbound internet traffic."""
    @property
    def internet_egress(self) -> bool:
        """Whether the machine may send outbound internet traffic."""
    @property
    def failure_reason(self) -> str | None:
        """Why the machine failed; absent on a healthy machine."""
    @property
    def created_at(self) -> int:
        """When the machine was created (Unix epoch milliseconds)."""
    @property
    def started_at(self) -> int | None:
        """When it last started, if it ever has."""
    @property
    def stopped_at(self) -> int | None:
        """When it last stopped, if it ever has."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class ExecResult:
    """The collected output and exit status of a command."""
    def __new__(cls, exit_code: int, stdout: str, stderr: str) -> ExecResult: ...
    @property
    def exit_code(self) -> int:
        """The command's exit status; 0 is success."""
    @property
    def stdout(self) -> str:
        """Everything the command wrote to stdout, decoded as UTF-8
        with each invalid sequence replaced by U+FFFD.
        """
    @property
    def stderr(self) -> str:
        """Everything the command wrote to stderr, decoded the same way."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class ExecChunk:
    """A piece of a running command's output, as it arrived."""
    def __new__(cls, stdout: bytes | bytearray | Sequence[int], stderr: bytes | bytearray | Sequence[int], exit_code: int | None = None) -> ExecChunk: ...
    @property
    def stdout(self) -> bytes:
        """Bytes the command wrote to stdout since the last chunk."""
    @property
    def stderr(self) -> bytes:
        """Bytes the command wrote to stderr since the last chunk."""
    @property
    def exit_code(self) -> int | None:
        """The exit status, on the last chunk only; None before it."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class LogEntry:
    """One line of a machine's output."""
    def __new__(cls, timestamp: int, stream: LogStream | str, message: str) -> LogEntry: ...
    @property
    def timestamp(self) -> int:
        """When the line was captured (Unix epoch milliseconds)."""
    @property
    def stream(self) -> LogStream:
        """Which capture the line came from."""
    @property
    def message(self) -> str:
        """The line, without its line break."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class DirEntry:
    """One child of a guest directory."""
    def __new__(cls, name: str, path: str, is_dir: bool, size: int, mode: int, modified_at: int) -> DirEntry: ...
    @property
    def name(self) -> str:
        """The entry's name, without its directory."""
    @property
    def path(self) -> str:
        """The listed directory joined with the name."""
    @property
    def is_dir(self) -> bool:
        """Whether the entry is a directory."""
    @property
    def size(self) -> int:
        """Size in bytes."""
    @property
    def mode(self) -> int:
        """The POSIX mode, file-type bits included."""
    @property
    def modified_at(self) -> int:
        """Last modification (Unix epoch milliseconds)."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class MachineStatusEvent:
    """A machine's status, at a moment.

    The stream surfaces current state, not a transition log: consecutive
    duplicates are suppressed server-side, so a round trip through another
    status may collapse into a single observed event.
    """
    def __new__(cls, machine_id: str, status: MachineStatus | str, timestamp: int) -> MachineStatusEvent: ...
    @property
    def machine_id(self) -> str:
        """The machine this is about."""
    @property
    def status(self) -> MachineStatus:
        """What the machine's lifecycle is doing."""
    @property
    def timestamp(self) -> int:
        """When the server observed it (Unix epoch milliseconds)."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class Snapshot:
    """A point-in-time capture of a machine."""
    def __new__(cls, id: str, machine_id: str, parent_id: str | None, status: SnapshotStatus | str, memory_mib: int, created_at: int) -> Snapshot: ...
    @property
    def id(self) -> str:
        """The snapshot's id; this is what `restore` takes, not the machine's id."""
    @property
    def machine_id(self) -> str:
        """The machine this was captured from."""
    @property
    def parent_id(self) -> str | None:
        """The snapshot this one was captured on top of, if any."""
    @property
    def status(self) -> SnapshotStatus:
        """How far along the capture is: only a `SnapshotStatus.READY` snapshot
        can be restored.
        """
    @property
    def memory_mib(self) -> int:
        """Guest RAM captured with it."""
    @property
    def created_at(self) -> int:
        """When the capture started (Unix epoch milliseconds)."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class UsageSummary:
    """The account's balance and lifetime totals.

    Money is integer microcredits, with derived `_usd` floats for display.
    A snapshot, not a stream: metering is asynchronous, so spend lags real
    usage by seconds.
    """
    def __new__(cls, balance_microcredits: int, balance_usd: float, total_added_microcredits: int, total_added_usd: float, spent_microcredits: int, spent_usd: float) -> UsageSummary: ...
    @property
    def balance_microcredits(self) -> int:
        """Credit remaining. Can be negative: the platform lets a balance go under
        zero rather than cut a running workload dead.
        """
    @property
    def balance_usd(self) -> float:
        """Credit remaining, in US dollars."""
    @property
    def total_added_microcredits(self) -> int:
        """Everything ever added to the account."""
    @property
    def total_added_usd(self) -> float:
        """Everything ever added, in US dollars."""
    @property
    def spent_microcredits(self) -> int:
        """Everything ever spent."""
    @property
    def spent_usd(self) -> float:
        """Everything ever spent, in US dollars."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class CreatedKey:
    """A freshly minted key and its secret.

    The secret exists in plaintext exactly once, here: no later read
    recovers it.
    """
    def __new__(cls, key: ApiKey, secret: str) -> CreatedKey: ...
    @property
    def key(self) -> ApiKey:
        """The key, exactly as `list` would later report it."""
    @property
    def secret(self) -> str:
        """The raw secret to authenticate with. Store it now."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class Me:
    """The authenticated account."""
    def __new__(cls, id: str, username: str, email: str | None = None) -> Me: ...
    @property
    def id(self) -> str:
        """Stable user id."""
    @property
    def username(self) -> str:
        """Login handle."""
    @property
    def email(self) -> str | None:
        """Contact address, if the account has one."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class MachineProgress:
    """One step of a long-running machine operation, or its result.

    One record serves creating, starting and restoring. The stream's last
    item is the terminal frame, marked by `finished`, on which exactly one
    of `machine` and `error` is set, and on no other item. `kind` is the
    stable thing to branch on. Optional fields are set only by the phases
    that carry them; a phase newer than this module arrives as `Unknown`
    with its wire index in `message` instead of ending the stream.
    """
    def __new__(cls, kind: str, message: str, finished: bool, machine: MachineInfo | None = None, error: str | None = None, deduplicated: bool | None = None, readiness: MachineReadiness | None = None, step_id: int | None = None, machine_id: str | None = None, node: str | None = None, region: str | None = None, done: int | None = None, total: int | None = None, elapsed_ms: int | None = None, file_count: int | None = None, block_count: int | None = None, total_bytes: int | None = None, from_cache: bool | None = None, item_count: int | None = None, cached: bool | None = None, cache_reason: str | None = None, new_chunks: int | None = None, committed_at: int | None = None, phase: str | None = None, stdout: str | None = None, stderr: str | None = None) -> MachineProgress: ...
    @property
    def kind(self) -> str:
        """Event name, e.g. `PullingImage`, `StepStarted`, or the terminal frame's kind."""
    @property
    def message(self) -> str:
        """Human-readable message; empty when the phase carries none."""
    @property
    def finished(self) -> bool:
        """Whether this is the terminal frame."""
    @property
    def machine(self) -> MachineInfo | None:
        """Terminal frame only: the finished machine."""
    @property
    def error(self) -> str | None:
        """Terminal frame only, and only when the operation failed."""
    @property
    def deduplicated(self) -> bool | None:
        """A successful create's terminal frame: whether it replayed an earlier create with the same idempotency key."""
    @property
    def readiness(self) -> MachineReadiness | None:
        """A successful create's terminal frame: how its wait for the guest to boot ended."""
    @property
    def step_id(self) -> int | None:
        """The instrumented step this belongs to, for the `Step*` phases."""
    @property
    def machine_id(self) -> str | None:
        """The machine the phase is about, when it names one."""
    @property
    def node(self) -> str | None:
        """`AllocatingVm`: physical node the machine was placed on."""
    @property
    def region(self) -> str | None:
        """`AllocatingVm`: public region slug, e.g. "us-west-1"."""
    @property
    def done(self) -> int | None:
        """`StepProgress`: items completed so far."""
    @property
    def total(self) -> int | None:
        """`StepStarted` / `StepProgress`: total items."""
    @property
    def elapsed_ms(self) -> int | None:
        """Wall time spent in the phase or substep, milliseconds."""
    @property
    def file_count(self) -> int | None:
        """`RootfsConverted`: files in the converted image."""
    @property
    def block_count(self) -> int | None:
        """`RootfsConverted`: blocks in the converted image."""
    @property
    def total_bytes(self) -> int | None:
        """`RootfsConverted`: total bytes."""
    @property
    def from_cache(self) -> bool | None:
        """`RootfsConverted`: whether the conversion cache was reused."""
    @property
    def item_count(self) -> int | None:
        """Manifest file or chunk-reference count, by stage."""
    @property
    def cached(self) -> bool | None:
        """`IndexingRootfsManifest`: whether a cached manifest was found."""
    @property
    def cache_reason(self) -> str | None:
        """`IndexingRootfsManifest`: why the cache did or did not hit."""
    @property
    def new_chunks(self) -> int | None:
        """`RegisteredRootfsChunks`: per-chunk-reference count."""
    @property
    def committed_at(self) -> int | None:
        """`ServerVersion`: when the serving build was committed, Unix epoch SECONDS."""
    @property
    def phase(self) -> str | None:
        """The coarse phase a template build entered."""
    @property
    def stdout(self) -> str | None:
        """Build output the guest wrote to stdout, on a template-building create."""
    @property
    def stderr(self) -> str | None:
        """Build output the guest wrote to stderr (where a live build log appears)."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class ShellInfo:
    """One shell session running on a machine."""
    def __new__(cls, id: int, command: Sequence[str], attached: bool, exited: bool) -> ShellInfo: ...
    @property
    def id(self) -> int:
        """Session number, as `Machine.attach_shell` takes it."""
    @property
    def command(self) -> builtins.list[str]:
        """The argv the session was started with."""
    @property
    def attached(self) -> bool:
        """Whether a client is attached right now."""
    @property
    def exited(self) -> bool:
        """Whether the process has exited; an exited session still lists until it
        is reaped, so its output can be read one last time.
        """
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class Secret:
    """One stored account secret. Metadata only, never the value."""
    def __new__(cls, name: str, created_at: int, updated_at: int) -> Secret: ...
    @property
    def name(self) -> str:
        """The name the value is stored under, and the name a machine reads it by."""
    @property
    def created_at(self) -> int:
        """When it was first stored (Unix epoch milliseconds)."""
    @property
    def updated_at(self) -> int:
        """When it was last overwritten."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class SecretRotation:
    """How far a rotation propagated.

    The account value is always stored before propagation starts, so a
    non-empty `failed_machines` is not a failed write: those machines keep
    the old value until they restart and re-read it.
    """
    def __new__(cls, machines_updated: int, files_refreshed: int, pending_next_boot: int, failed_machines: Sequence[str], failed_regions: Sequence[str]) -> SecretRotation: ...
    @property
    def machines_updated(self) -> int:
        """Machines whose stored copy was refreshed."""
    @property
    def files_refreshed(self) -> int:
        """File-injected secrets rewritten inside running guests."""
    @property
    def pending_next_boot(self) -> int:
        """Copies whose new value applies at the machine's next start: env-injected
        secrets, and anything on a stopped machine.
        """
    @property
    def failed_machines(self) -> builtins.list[str]:
        """Machines the push could not reach."""
    @property
    def failed_regions(self) -> builtins.list[str]:
        """Regions whose machine enumeration failed, so machines there were not visited at all."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class SecretWrite:
    """The result of storing an account secret."""
    def __new__(cls, secret: Secret, rotation: SecretRotation | None = None) -> SecretWrite: ...
    @property
    def secret(self) -> Secret:
        """The stored secret's metadata."""
    @property
    def rotation(self) -> SecretRotation | None:
        """How far the new value reached the machines that already had a copy;
        None on a first write, present on every overwrite.
        """
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class MachineSecret:
    """One secret materialised into a single machine. Metadata only."""
    def __new__(cls, id: str, name: str, inject_as: str, created_at: int, updated_at: int) -> MachineSecret: ...
    @property
    def id(self) -> str:
        """Stable id. Opaque: pass it back, never parse it."""
    @property
    def name(self) -> str:
        """The name the guest reads it by."""
    @property
    def inject_as(self) -> str:
        """How the guest receives it: "env" or "file"."""
    @property
    def created_at(self) -> int:
        """When it was materialised (Unix epoch milliseconds)."""
    @property
    def updated_at(self) -> int:
        """When it was last refreshed."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class BillingLifecycle:
    """Where an account sits on the unpaid-balance ladder."""
    def __new__(cls, phase: str, zero_balance_started_at: int | None = None, compute_grace_ends_at: int | None = None, data_retention_ends_at: int | None = None, deleted_at: int | None = None) -> BillingLifecycle: ...
    @property
    def phase(self) -> str:
        """"active", "compute_grace", "data_retention" or "deleted"."""
    @property
    def zero_balance_started_at(self) -> int | None:
        """When the balance first reached zero, if it has."""
    @property
    def compute_grace_ends_at(self) -> int | None:
        """When compute stops running for an unpaid account."""
    @property
    def data_retention_ends_at(self) -> int | None:
        """When an unpaid account's data is removed."""
    @property
    def deleted_at(self) -> int | None:
        """When the account was deleted, if it was."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class AutoRecharge:
    """The automatic top-up settings."""
    def __new__(cls, enabled: bool, threshold_microcredits: int, threshold_usd: float, amount_microcredits: int, amount_usd: float, payment_method_id: str | None, payment_method_eligible: bool, last_failure: str | None = None) -> AutoRecharge: ...
    @property
    def enabled(self) -> bool:
        """Whether the platform recharges at all."""
    @property
    def threshold_microcredits(self) -> int:
        """Balance at or below which a recharge fires."""
    @property
    def threshold_usd(self) -> float:
        """That threshold in US dollars."""
    @property
    def amount_microcredits(self) -> int:
        """What each recharge buys."""
    @property
    def amount_usd(self) -> float:
        """That amount in US dollars."""
    @property
    def payment_method_id(self) -> str | None:
        """The saved payment method selected for automatic recharges."""
    @property
    def payment_method_eligible(self) -> bool:
        """Whether that payment method can be charged without the customer
        present; `enabled` with this False never recharges.
        """
    @property
    def last_failure(self) -> str | None:
        """Why the last attempt failed, if one did."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class TopUp:
    """One credit purchase."""
    def __new__(cls, id: str, amount_microcredits: int, amount_usd: float, status: str, save_payment_method: bool, created_at: int, paid_at: int | None = None) -> TopUp: ...
    @property
    def id(self) -> str:
        """Stable id. Opaque: pass it back, never parse it."""
    @property
    def amount_microcredits(self) -> int:
        """What was bought."""
    @property
    def amount_usd(self) -> float:
        """That amount in US dollars."""
    @property
    def status(self) -> str:
        """"pending", "paid", "failed" or "canceled"."""
    @property
    def save_payment_method(self) -> bool:
        """Whether the payment method was kept for future charges."""
    @property
    def created_at(self) -> int:
        """When the purchase was started (Unix epoch milliseconds)."""
    @property
    def paid_at(self) -> int | None:
        """When the money landed, if it has."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class BillingLimits:
    """The bounds for top-ups and automatic recharge. The server refuses values
    outside them, so a payment form reads them before it submits.
    """
    def __new__(cls, minimum_microcredits: int, maximum_microcredits: int, presets_microcredits: Sequence[int], minimum_auto_recharge_threshold_microcredits: int, maximum_auto_recharge_threshold_microcredits: int, minimum_auto_recharge_amount_microcredits: int, maximum_auto_recharge_amount_microcredits: int) -> BillingLimits: ...
    @property
    def minimum_microcredits(self) -> int:
        """Smallest purchase the server accepts."""
    @property
    def maximum_microcredits(self) -> int:
        """Largest purchase the server accepts."""
    @property
    def presets_microcredits(self) -> builtins.list[int]:
        """The amounts the platform suggests, in its order."""
    @property
    def minimum_auto_recharge_threshold_microcredits(self) -> int:
        """Smallest balance threshold accepted for automatic recharge."""
    @property
    def maximum_auto_recharge_threshold_microcredits(self) -> int:
        """Largest balance threshold accepted for automatic recharge."""
    @property
    def minimum_auto_recharge_amount_microcredits(self) -> int:
        """Smallest automatic recharge amount accepted."""
    @property
    def maximum_auto_recharge_amount_microcredits(self) -> int:
        """Largest automatic recharge amount accepted."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class BillingStatus:
    """The account's billing state: money, grace and how it refills.

    Its three money pairs are the same read that `Usage.summary` returns.
    """
    def __new__(cls, balance_microcredits: int, balance_usd: float, total_added_microcredits: int, total_added_usd: float, spent_microcredits: int, spent_usd: float, lifecycle: BillingLifecycle, top_ups: Sequence[TopUp], auto_recharge: AutoRecharge, limits: BillingLimits) -> BillingStatus: ...
    @property
    def balance_microcredits(self) -> int:
        """Credit remaining; may be negative, since the platform lets a balance
        go under zero rather than stop a running workload.
        """
    @property
    def balance_usd(self) -> float:
        """Credit remaining in US dollars."""
    @property
    def total_added_microcredits(self) -> int:
        """Everything ever added to the account."""
    @property
    def total_added_usd(self) -> float:
        """The same in US dollars."""
    @property
    def spent_microcredits(self) -> int:
        """Everything ever spent."""
    @property
    def spent_usd(self) -> float:
        """The same in US dollars."""
    @property
    def lifecycle(self) -> BillingLifecycle:
        """Where an unpaid account sits on the grace ladder."""
    @property
    def top_ups(self) -> builtins.list[TopUp]:
        """Recent credit purchases."""
    @property
    def auto_recharge(self) -> AutoRecharge:
        """Automatic refill settings."""
    @property
    def limits(self) -> BillingLimits:
        """The bounds a checkout amount must fall inside."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class UsageEvent:
    """One metered charge."""
    def __new__(cls, id: str, key_id: str, pool_id: str, resource_type: str, quantity: int, unit: str, cost_microcredits: int, cost_usd: float, resource_id: str | None, resource_name: str | None, created_at: int) -> UsageEvent: ...
    @property
    def id(self) -> str:
        """Stable id. Opaque: pass it back, never parse it."""
    @property
    def key_id(self) -> str:
        """The API key that incurred the charge."""
    @property
    def pool_id(self) -> str:
        """The credit pool it was charged against."""
    @property
    def resource_type(self) -> str:
        """What was consumed: "cpu", "vm_cpu", "disk", "network_egress", ..."""
    @property
    def quantity(self) -> int:
        """How much of it, counted in `unit`."""
    @property
    def unit(self) -> str:
        """The unit of `quantity`, such as "vcpu-seconds"."""
    @property
    def cost_microcredits(self) -> int:
        """What it cost."""
    @property
    def cost_usd(self) -> float:
        """That cost in US dollars."""
    @property
    def resource_id(self) -> str | None:
        """The machine, volume or snapshot charged for, when the charge names one."""
    @property
    def resource_name(self) -> str | None:
        """That resource's name at the time of the charge."""
    @property
    def created_at(self) -> int:
        """When the charge was recorded (Unix epoch milliseconds)."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class AccountActivity:
    """One change to the account balance that is not usage; currently always a top-up."""
    def __new__(cls, id: str, kind: str, amount_microcredits: int, amount_usd: float, status: str, created_at: int, effective_at: int | None = None) -> AccountActivity: ...
    @property
    def id(self) -> str:
        """Stable id. Opaque: pass it back, never parse it."""
    @property
    def kind(self) -> str:
        """What changed the balance: "top_up"."""
    @property
    def amount_microcredits(self) -> int:
        """The amount of credit involved."""
    @property
    def amount_usd(self) -> float:
        """That amount in US dollars."""
    @property
    def status(self) -> str:
        """"pending", "paid", "failed" or "canceled"."""
    @property
    def created_at(self) -> int:
        """When the activity was created (Unix epoch milliseconds)."""
    @property
    def effective_at(self) -> int | None:
        """When it affected the balance, if it has."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class ResourceSpend:
    """Spend rolled up by what was consumed."""
    def __new__(cls, resource_type: str, total_quantity: int, cost_microcredits: int, cost_usd: float) -> ResourceSpend: ...
    @property
    def resource_type(self) -> str:
        """What was consumed."""
    @property
    def total_quantity(self) -> int:
        """Total consumption, in that resource's own unit."""
    @property
    def cost_microcredits(self) -> int:
        """What it cost."""
    @property
    def cost_usd(self) -> float:
        """That cost in US dollars."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class InstanceSpend:
    """Spend rolled up by the individual machine, volume or snapshot behind it.

    The "which of my things cost money" view: a per-resource-type total says
    compute was expensive, this says which machine.
    """
    def __new__(cls, resource_type: str, resource_id: str | None, resource_name: str | None, total_quantity: int, cost_microcredits: int, cost_usd: float, event_count: int) -> InstanceSpend: ...
    @property
    def resource_type(self) -> str:
        """What was consumed."""
    @property
    def resource_id(self) -> str | None:
        """The resource charged, when the charge names one."""
    @property
    def resource_name(self) -> str | None:
        """Its name at the time of the charge."""
    @property
    def total_quantity(self) -> int:
        """Total consumption, in that resource's own unit."""
    @property
    def cost_microcredits(self) -> int:
        """What it cost."""
    @property
    def cost_usd(self) -> float:
        """That cost in US dollars."""
    @property
    def event_count(self) -> int:
        """How many metered charges rolled into this row."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class DailySpend:
    """One calendar day of spend."""
    def __new__(cls, day: str, cost_microcredits: int, cost_usd: float) -> DailySpend: ...
    @property
    def day(self) -> str:
        """The day, as the server labels it (`YYYY-MM-DD`, UTC)."""
    @property
    def cost_microcredits(self) -> int:
        """What that day cost."""
    @property
    def cost_usd(self) -> float:
        """That cost in US dollars."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class UsagePoint:
    """One time bucket of one resource type, for a usage-over-time chart.

    `total_quantity / bucket_seconds` is the average resource in use across
    the bucket.
    """
    def __new__(cls, bucket_start: int, resource_type: str, total_quantity: int, cost_microcredits: int, cost_usd: float) -> UsagePoint: ...
    @property
    def bucket_start(self) -> int:
        """Start of the bucket (Unix epoch milliseconds)."""
    @property
    def resource_type(self) -> str:
        """What was consumed in it."""
    @property
    def total_quantity(self) -> int:
        """Total consumption over the bucket, in that resource's own unit."""
    @property
    def cost_microcredits(self) -> int:
        """What the bucket cost."""
    @property
    def cost_usd(self) -> float:
        """That cost in US dollars."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class UsageReport:
    """Spend over a window, rolled up three ways."""
    def __new__(cls, pool_id: str, since: int | None, until: int | None, total_cost_microcredits: int, total_cost_usd: float, by_resource: Sequence[ResourceSpend], by_instance: Sequence[InstanceSpend], by_day: Sequence[DailySpend], series: Sequence[UsagePoint], recent_events: Sequence[UsageEvent], account_activity: Sequence[AccountActivity]) -> UsageReport: ...
    @property
    def pool_id(self) -> str:
        """The credit pool this reports on."""
    @property
    def since(self) -> int | None:
        """Start of the window, when one was asked for."""
    @property
    def until(self) -> int | None:
        """End of the window, when one was asked for."""
    @property
    def total_cost_microcredits(self) -> int:
        """Everything the window cost."""
    @property
    def total_cost_usd(self) -> float:
        """That total in US dollars."""
    @property
    def by_resource(self) -> builtins.list[ResourceSpend]:
        """Rolled up by what was consumed."""
    @property
    def by_instance(self) -> builtins.list[InstanceSpend]:
        """Rolled up by which machine, volume or snapshot consumed it."""
    @property
    def by_day(self) -> builtins.list[DailySpend]:
        """Rolled up by day."""
    @property
    def series(self) -> builtins.list[UsagePoint]:
        """Bucketed series; empty unless `bucket_seconds` asked for one."""
    @property
    def recent_events(self) -> builtins.list[UsageEvent]:
        """Most recent itemized charges within the query window."""
    @property
    def account_activity(self) -> builtins.list[AccountActivity]:
        """Top-ups and other account-level balance changes within the window."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class Checkout:
    """A hosted payment page for buying credit."""
    def __new__(cls, url: str, session_id: str, top_up_id: str, amount_microcredits: int, amount_usd: float, status: str, save_payment_method: bool) -> Checkout: ...
    @property
    def url(self) -> str:
        """Send the customer here. The purchase happens on the payment
        provider's page, not through this API.
        """
    @property
    def session_id(self) -> str:
        """The provider's session id, for reconciling a webhook."""
    @property
    def top_up_id(self) -> str:
        """The pending top-up this session will settle."""
    @property
    def amount_microcredits(self) -> int:
        """What the session charges."""
    @property
    def amount_usd(self) -> float:
        """That amount in US dollars."""
    @property
    def status(self) -> str:
        """The session's state as the provider reports it."""
    @property
    def save_payment_method(self) -> bool:
        """Whether the payment method will be kept for future charges."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class Group:
    """A private network between machines."""
    def __new__(cls, id: str, slug: str, ula_prefix: str) -> Group: ...
    @property
    def id(self) -> str:
        """Stable id. Opaque: pass it back, never parse it."""
    @property
    def slug(self) -> str:
        """The name every other verb here takes."""
    @property
    def ula_prefix(self) -> str:
        """The group's own IPv6 `/64`, in CIDR notation. Members get
        addresses inside it and nothing outside routes there.
        """
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class GroupMember:
    """One machine's membership of a group."""
    def __new__(cls, group_id: str, machine_id: str, dns_name: str, address: str) -> GroupMember: ...
    @property
    def group_id(self) -> str:
        """The group."""
    @property
    def machine_id(self) -> str:
        """The member machine."""
    @property
    def dns_name(self) -> str:
        """The DNS label this member resolves under inside the group:
        `<dns_name>.group.ze.internal`, the platform's private zone
        for group members.
        """
    @property
    def address(self) -> str:
        """The address allocated to this member."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class AddedMember:
    """The result of adding a member."""
    def __new__(cls, member: GroupMember, attaches_on_next_start: bool) -> AddedMember: ...
    @property
    def member(self) -> GroupMember:
        """The committed membership."""
    @property
    def attaches_on_next_start(self) -> bool:
        """The machine is running and booted without a network interface for
        this group, so the overlay attaches on its next start. Until then the
        membership is real and the interface is not: this is reported rather
        than left to be discovered as a peer that will not resolve.
        """
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class Preview:
    """A disposable deployment, as the list reports it."""
    def __new__(cls, id: str, image_tag: str, status: str, service_count: int, healthy_count: int, created_at: int) -> Preview: ...
    @property
    def id(self) -> str:
        """Stable id. Opaque: pass it back, never parse it."""
    @property
    def image_tag(self) -> str:
        """The image tag it was brought up from."""
    @property
    def status(self) -> str:
        """The preview's own status."""
    @property
    def service_count(self) -> int:
        """How many services it runs."""
    @property
    def healthy_count(self) -> int:
        """How many of them are healthy. Equal to `service_count` when the
        preview is fully up.
        """
    @property
    def created_at(self) -> int:
        """When it was created (Unix epoch milliseconds)."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class PreviewService:
    """One service inside a preview."""
    def __new__(cls, name: str, status: str) -> PreviewService: ...
    @property
    def name(self) -> str:
        """The service's name."""
    @property
    def status(self) -> str:
        """Its status."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class PreviewDetail:
    """A preview with a row per service: the diagnosis view, where the list's
    counts are the dashboard view.
    """
    def __new__(cls, id: str, image_tag: str, status: str, created_at: int, services: Sequence[PreviewService]) -> PreviewDetail: ...
    @property
    def id(self) -> str:
        """Stable id. Opaque: pass it back, never parse it."""
    @property
    def image_tag(self) -> str:
        """The image tag it was brought up from."""
    @property
    def status(self) -> str:
        """The preview's own status."""
    @property
    def created_at(self) -> int:
        """When it was created (Unix epoch milliseconds)."""
    @property
    def services(self) -> builtins.list[PreviewService]:
        """Every service, and where each one got to."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class Volume:
    """A persistent disk."""
    def __new__(cls, id: str, name: str, machine_id: str | None, size_bytes: int, created_at: int, updated_at: int) -> Volume: ...
    @property
    def id(self) -> str:
        """Stable id. Opaque: pass it back, never parse it."""
    @property
    def name(self) -> str:
        """Caller-chosen name."""
    @property
    def machine_id(self) -> str | None:
        """The machine it is attached to, if any."""
    @property
    def size_bytes(self) -> int:
        """Size on disk, in bytes."""
    @property
    def created_at(self) -> int:
        """When it was created (Unix epoch milliseconds)."""
    @property
    def updated_at(self) -> int:
        """When it last changed."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class VolumeSnapshot:
    """A point-in-time capture of a volume.

    It holds the disk state alone: no memory contents, and no machine to
    restore into. A whole-machine capture is `Machine.snapshot()`.
    """
    def __new__(cls, id: str, volume_id: str, name: str, created_at: int) -> VolumeSnapshot: ...
    @property
    def id(self) -> str:
        """Stable id. Opaque: pass it back, never parse it."""
    @property
    def volume_id(self) -> str:
        """The volume this was captured from."""
    @property
    def name(self) -> str:
        """Caller-chosen name."""
    @property
    def created_at(self) -> int:
        """When it was captured (Unix epoch milliseconds)."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class Attribute:
    """One key/value on a span, an event, or a log line."""
    def __new__(cls, key: str, value: str) -> Attribute: ...
    @property
    def key(self) -> str:
        """The attribute name."""
    @property
    def value(self) -> str:
        """Its value, rendered as text."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class TraceSummary:
    """One trace, as a search result."""
    def __new__(cls, trace_id: str, root_span_name: str | None, service_names: Sequence[str], started_at: int, ended_at: int, duration_ms: int, request_id: str | None, operation_id: str | None, span_count: int) -> TraceSummary: ...
    @property
    def trace_id(self) -> str:
        """The trace id, which is what `trace(..)` expands."""
    @property
    def root_span_name(self) -> str | None:
        """The name of the outermost span, when there is one."""
    @property
    def service_names(self) -> builtins.list[str]:
        """Every service the trace touched."""
    @property
    def started_at(self) -> int:
        """When the trace started (Unix epoch milliseconds)."""
    @property
    def ended_at(self) -> int:
        """When it finished."""
    @property
    def duration_ms(self) -> int:
        """How long it took."""
    @property
    def request_id(self) -> str | None:
        """The API request it belongs to, if any."""
    @property
    def operation_id(self) -> str | None:
        """The long-running operation it belongs to, if any."""
    @property
    def span_count(self) -> int:
        """How many spans it contains."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class TraceSpan:
    """One span in a trace."""
    def __new__(cls, span_id: str, parent_span_id: str | None, depth: int, name: str, kind: str, service_name: str, started_at: int, duration_ns: int, status_code: str, status_message: str | None, request_id: str | None, operation_id: str | None, attributes: Sequence[Attribute]) -> TraceSpan: ...
    @property
    def span_id(self) -> str:
        """This span's id."""
    @property
    def parent_span_id(self) -> str | None:
        """Its parent's id. Absent on a root span."""
    @property
    def depth(self) -> int:
        """How deep it sits: 0 for a root, 1 for its children, and so on."""
    @property
    def name(self) -> str:
        """The span's name."""
    @property
    def kind(self) -> str:
        """Its kind, e.g. `server`, `client`, `internal`."""
    @property
    def service_name(self) -> str:
        """The service that emitted it."""
    @property
    def started_at(self) -> int:
        """When it started (Unix epoch milliseconds)."""
    @property
    def duration_ns(self) -> int:
        """How long it took, in nanoseconds.
        Nanoseconds rather than milliseconds: a span shorter than a
        millisecond, the common case, would otherwise read as zero.
        """
    @property
    def status_code(self) -> str:
        """Its status, e.g. `ok` or `error`."""
    @property
    def status_message(self) -> str | None:
        """Why it failed, when it did."""
    @property
    def request_id(self) -> str | None:
        """The API request it belongs to, if any."""
    @property
    def operation_id(self) -> str | None:
        """The long-running operation it belongs to, if any."""
    @property
    def attributes(self) -> builtins.list[Attribute]:
        """Attributes set on the span itself."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class TraceEvent:
    """One journald record correlated to a trace, in the flat fallback."""
    def __new__(cls, timestamp: int, unit: str, span_name: str | None, severity: str | None, message: str, fields: Sequence[Attribute]) -> TraceEvent: ...
    @property
    def timestamp(self) -> int:
        """When it was written (Unix epoch milliseconds)."""
    @property
    def unit(self) -> str:
        """The systemd unit that wrote it."""
    @property
    def span_name(self) -> str | None:
        """The span it was written inside, when it was."""
    @property
    def severity(self) -> str | None:
        """Severity, derived from the journal priority."""
    @property
    def message(self) -> str:
        """The line itself."""
    @property
    def fields(self) -> builtins.list[Attribute]:
        """Remaining structured fields."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class TraceWarning:
    """A node whose journal could not be fully read, so that a partial trace
    is visibly partial rather than silently short.
    """
    def __new__(cls, hostname: str, detail: str) -> TraceWarning: ...
    @property
    def hostname(self) -> str:
        """The node."""
    @property
    def detail(self) -> str:
        """What went wrong: a timeout, an RPC failure, truncation."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class TraceDetail:
    """One trace, expanded.

    Read `source` before rendering. "clickhouse" means the trace came
    from the platform's span store: `spans` holds it and `events` is
    empty. "journald" means the opposite: the node that served it keeps
    no span store, only a journal carrying trace ids without span or
    parent ids, so the trace can only be a flat, time-ordered `events`
    list. Rendering `spans` unconditionally would show an empty tree next
    to a full log.

    `spans` is the tree in pre-order: each span before its subtree, with
    its `depth` and its `parent_span_id` as the platform sent it, so the
    parent of a row is the nearest earlier row one level up.
    """
    def __new__(cls, trace_id: str, source: str, spans: Sequence[TraceSpan], events: Sequence[TraceEvent], warnings: Sequence[TraceWarning]) -> TraceDetail: ...
    @property
    def trace_id(self) -> str:
        """The trace this describes."""
    @property
    def source(self) -> str:
        """`clickhouse` or `journald`; see above."""
    @property
    def spans(self) -> builtins.list[TraceSpan]:
        """The span tree, flattened pre-order. Empty on the journald path."""
    @property
    def events(self) -> builtins.list[TraceEvent]:
        """Flat journald records. Empty on the ClickHouse path."""
    @property
    def warnings(self) -> builtins.list[TraceWarning]:
        """Nodes the journald fan-out could not fully read."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class PlatformLog:
    """One platform log line.

    Platform logs are found by a correlation id (trace, request or
    operation). A machine's own output is `Machine.logs()`, a different
    stream with a different retention.
    """
    def __new__(cls, timestamp: int, trace_id: str | None, span_id: str | None, severity: str | None, service_name: str, body: str, event_name: str | None, request_id: str | None, operation_id: str | None, attributes: Sequence[Attribute]) -> PlatformLog: ...
    @property
    def timestamp(self) -> int:
        """When it was emitted (Unix epoch milliseconds)."""
    @property
    def trace_id(self) -> str | None:
        """The trace it belongs to, if any."""
    @property
    def span_id(self) -> str | None:
        """The span it was emitted inside, if any."""
    @property
    def severity(self) -> str | None:
        """Severity as the producer set it."""
    @property
    def service_name(self) -> str:
        """The service that emitted it."""
    @property
    def body(self) -> str:
        """The line itself."""
    @property
    def event_name(self) -> str | None:
        """The structured event name, when the line is one."""
    @property
    def request_id(self) -> str | None:
        """The API request it belongs to, if any."""
    @property
    def operation_id(self) -> str | None:
        """The long-running operation it belongs to, if any."""
    @property
    def attributes(self) -> builtins.list[Attribute]:
        """Remaining structured fields."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class StartedMigration:
    """A migration that has just been started.

    `phase` is the starting phase, not a terminal one: a migration is a
    process, not a call, so this comes back as soon as the migration's
    row exists, while the machine is still on its source node.
    """
    def __new__(cls, id: str, phase: str) -> StartedMigration: ...
    @property
    def id(self) -> str:
        """Identifies this ATTEMPT, not the machine. This is what `cancel` takes."""
    @property
    def phase(self) -> str:
        """The phase the coordinator recorded when the row was created."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class Migration:
    """A machine migration in flight, or the last one attempted."""
    def __new__(cls, id: str, machine_id: str, source_node_id: str, target_node_id: str, phase: str, pause_us: int | None, bytes_transferred: int | None, failure_reason: str | None, created_at: int) -> Migration: ...
    @property
    def id(self) -> str:
        """Identifies this attempt, not the machine. This is what `cancel` takes."""
    @property
    def machine_id(self) -> str:
        """The machine being moved."""
    @property
    def source_node_id(self) -> str:
        """The node it is moving off."""
    @property
    def target_node_id(self) -> str:
        """The node it is moving onto."""
    @property
    def phase(self) -> str:
        """Where the migration has got to. `completed`, `failed` and
        `cancelled` are terminal; every other phase means it is in flight.
        """
    @property
    def pause_us(self) -> int | None:
        """How long the guest was actually paused at cutover, in
        microseconds. Present once the cutover has happened: the number
        that says whether the migration was live in practice.
        """
    @property
    def bytes_transferred(self) -> int | None:
        """Bytes moved to the target so far."""
    @property
    def failure_reason(self) -> str | None:
        """Why it failed, when it did."""
    @property
    def created_at(self) -> int:
        """When the migration was started (Unix epoch milliseconds)."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class Region:
    """A region a machine can be placed in."""
    def __new__(cls, id: str, slug: str, display_name: str, status: str) -> Region: ...
    @property
    def id(self) -> str:
        """Stable id. Opaque: pass it back, never parse it."""
    @property
    def slug(self) -> str:
        """The slug used everywhere a region is named, such as "us-west-1":
        the value the `region` option of machine creation takes.
        """
    @property
    def display_name(self) -> str:
        """Human-readable name, for a picker."""
    @property
    def status(self) -> str:
        """Whether the region is accepting work, as the platform reports it:
        "active" accepts placements, "provisioning" is coming up and not
        placing yet, "draining" keeps existing machines running while taking
        no new ones, "offline" is not serving.
        """
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class CreateMachineOptions:
    """Options for creating a machine.

    Built with keyword arguments. Leaving both `template` and `snapshot`
    unset boots the platform base template; setting both is refused. There
    is no port-publishing option.
    """
    def __new__(cls, *, template: str | None = None, snapshot: str | None = None, name: str | None = None, region: str | None = None, env: builtins.dict[str, str] | None = None, ipv4: bool | None = None, secret_env: builtins.dict[str, str] | None = None, secret_files: builtins.dict[str, str] | None = None, groups: Sequence[str] | None = None, idempotency_key: str | None = None, ready_wait_ms: int | None = None) -> CreateMachineOptions: ...
    @property
    def template(self) -> str | None:
        """Template reference to boot: a cached template name such as
        "ze/base:latest", or a flake reference pinned to a commit, such as
        "github:owner/repo/<rev>#config", built on first use.
        """
    @property
    def snapshot(self) -> str | None:
        """Snapshot id to restore into a new machine."""
    @property
    def name(self) -> str | None:
        """Human-readable machine name. The platform generates one when absent."""
    @property
    def region(self) -> str | None:
        """Region slug. When absent, ZE_REGION applies, then "us-west-1"."""
    @property
    def env(self) -> builtins.dict[str, str] | None:
        """Plaintext environment variables for the template command."""
    @property
    def ipv4(self) -> bool | None:
        """Whether to allocate a public IPv4 address."""
    @property
    def secret_env(self) -> builtins.dict[str, str] | None:
        """Stored secret name to guest environment-variable name."""
    @property
    def secret_files(self) -> builtins.dict[str, str] | None:
        """Stored secret name to guest file path."""
    @property
    def groups(self) -> builtins.list[str] | None:
        """East-west groups joined during creation."""
    @property
    def idempotency_key(self) -> str | None:
        """Name this create, so a retry finds its machine instead of booting a
        second one. Scoped to the account; it names the parameters, not the call.
        """
    @property
    def ready_wait_ms(self) -> int | None:
        """How long to wait for the guest's own boot to finish, in milliseconds.
        Absent means five minutes; 0 skips the wait.
        """
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class MachineReadiness:
    """How a create's readiness wait ended.

    Each optional field belongs to one state and is absent otherwise, so
    `state` is read first.
    """
    def __new__(cls, state: ReadinessState | str, ready_at: str | None = None, waited_ms: int | None = None, detail: str | None = None) -> MachineReadiness: ...
    @property
    def state(self) -> ReadinessState:
        """Which of the three outcomes happened. Branch on this."""
    @property
    def ready_at(self) -> str | None:
        """When the server observed the guest ready (RFC 3339)."""
    @property
    def waited_ms(self) -> int | None:
        """How long the wait ran before giving up."""
    @property
    def detail(self) -> str | None:
        """The last thing the platform observed about the guest, verbatim, for
        humans. Only with `NOT_READY`, and not always then.
        """
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class SwitchProgress:
    """One frame of a system switch in flight.

    The last frame is the terminal one (`finished` True), as for
    `MachineProgress`, with `system` in place of `machine_id`: a failed
    switch arrives as that frame's `error`, never as an exception.
    """
    def __new__(cls, kind: str, message: str, phase: str | None, stdout: str, stderr: str, system: str | None, error: str | None, finished: bool) -> SwitchProgress: ...
    @property
    def kind(self) -> str:
        """Stable machine-readable event name."""
    @property
    def message(self) -> str:
        """One line of human-readable progress, ready to print."""
    @property
    def phase(self) -> str | None:
        """The coarse phase the server is in, on a "phase" frame only."""
    @property
    def stdout(self) -> str:
        """Build output the guest wrote to stdout, on an `output` frame."""
    @property
    def stderr(self) -> str:
        """Build output the guest wrote to stderr, on an `output` frame. The
        build tool writes its progress there, so this is the live build log.
        """
    @property
    def system(self) -> str | None:
        """Set on the terminal frame when the switch succeeded: the /nix/store
        path of the system now running.
        """
    @property
    def error(self) -> str | None:
        """Set on the terminal frame when the switch failed."""
    @property
    def finished(self) -> bool:
        """True on the terminal frame only."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class MachineMetrics:
    """A machine's resource usage, at a moment."""
    def __new__(cls, machine_id: str, cpu_percent: float, memory_bytes: int, memory_limit_bytes: int, memory_percent: float, io_read_bytes: int, io_write_bytes: int, network_rx_bytes: int, network_tx_bytes: int, uptime_secs: int, collected_at: int) -> MachineMetrics: ...
    @property
    def machine_id(self) -> str:
        """The machine this is about."""
    @property
    def cpu_percent(self) -> float:
        """CPU used, normalised to the machine's allocated cores: a fully
        pegged 8-core machine reads 100.0, not 800.0.
        """
    @property
    def memory_bytes(self) -> int:
        """Guest memory in use."""
    @property
    def memory_limit_bytes(self) -> int:
        """Guest memory allocated."""
    @property
    def memory_percent(self) -> float:
        """Memory in use as a percentage of the allocation."""
    @property
    def io_read_bytes(self) -> int:
        """Bytes read from disk, cumulative since boot."""
    @property
    def io_write_bytes(self) -> int:
        """Bytes written to disk, cumulative since boot."""
    @property
    def network_rx_bytes(self) -> int:
        """Bytes received, cumulative since boot."""
    @property
    def network_tx_bytes(self) -> int:
        """Bytes sent, cumulative since boot."""
    @property
    def uptime_secs(self) -> int:
        """How long the machine has been up."""
    @property
    def collected_at(self) -> int:
        """When the sample was taken (Unix epoch milliseconds)."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class MachineUsage:
    """A machine's resource usage as a RATE, from the account-wide sample.

    Unlike `MachineMetrics`, the per-second figures are computed by the
    platform from the two most recent samples; a machine with only one
    sample reports zero rates with real memory figures rather than being
    omitted.
    """
    def __new__(cls, machine_id: str, cpu_percent: float, memory_bytes: int, memory_limit_bytes: int, io_read_bytes_per_sec: float, io_write_bytes_per_sec: float, net_rx_bytes_per_sec: float, net_tx_bytes_per_sec: float, collected_at: int) -> MachineUsage: ...
    @property
    def machine_id(self) -> str:
        """The machine this is about."""
    @property
    def cpu_percent(self) -> float:
        """CPU used, normalised to allocated cores."""
    @property
    def memory_bytes(self) -> int:
        """Guest memory in use."""
    @property
    def memory_limit_bytes(self) -> int:
        """Guest memory allocated."""
    @property
    def io_read_bytes_per_sec(self) -> float:
        """Disk read rate."""
    @property
    def io_write_bytes_per_sec(self) -> float:
        """Disk write rate."""
    @property
    def net_rx_bytes_per_sec(self) -> float:
        """Inbound network rate."""
    @property
    def net_tx_bytes_per_sec(self) -> float:
        """Outbound network rate."""
    @property
    def collected_at(self) -> int:
        """When the sample was taken (Unix epoch milliseconds)."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class LocalEndpoint:
    """A machine address reachable directly from the caller's own network."""
    def __new__(cls, machine_id: str, ipv6: str, ipv4: str | None = None) -> LocalEndpoint: ...
    @property
    def machine_id(self) -> str:
        """The machine this address belongs to."""
    @property
    def ipv6(self) -> str:
        """The machine's IPv6 address, which is also its identity."""
    @property
    def ipv4(self) -> str | None:
        """Its IPv4 VIP, when one is allocated."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class ReloadedDaemons:
    """Which in-guest daemons a reload restarted, and their new PIDs.

    A daemon the call did not ask for reports `None`, not zero.
    """
    def __new__(cls, *, ze_vm_guest_pid: int | None = None, ze_console_pid: int | None = None, ze_agent_pid: int | None = None) -> ReloadedDaemons: ...
    @property
    def ze_vm_guest_pid(self) -> int | None:
        """New PID of the guest-side machine supervisor."""
    @property
    def ze_console_pid(self) -> int | None:
        """New PID of the console bridge behind `shell` and the log streams."""
    @property
    def ze_agent_pid(self) -> int | None:
        """New PID of the in-guest agent behind exec, files, and forwards."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class StartupInfo:
    """How long a machine's last start took, stage by stage.

    A stage the start did not run reports `None` rather than zero: a golden
    restore skips the root filesystem preparation entirely, and "skipped"
    and "instant" are different facts.
    """
    def __new__(cls, mode: str, total_ms: int, rootfs_prepare_ms: int | None = None, boot_ms: int | None = None, golden_template_ms: int | None = None, create_tap_ms: int | None = None, spawn_vmm_ms: int | None = None, vsock_wait_ms: int | None = None, guest_ready_ms: int | None = None) -> StartupInfo: ...
    @property
    def mode(self) -> str:
        """How the machine came up: "full_boot", "golden_restore" or
        "fork_restore". A full boot is the slow path; the two restores resume
        a captured image.
        """
    @property
    def total_ms(self) -> int:
        """Wall time from the start request to a usable guest."""
    @property
    def rootfs_prepare_ms(self) -> int | None:
        """Materializing the root filesystem."""
    @property
    def boot_ms(self) -> int | None:
        """The guest kernel booting."""
    @property
    def golden_template_ms(self) -> int | None:
        """Waiting on the golden template this machine restored from."""
    @property
    def create_tap_ms(self) -> int | None:
        """Creating the host-side network tap."""
    @property
    def spawn_vmm_ms(self) -> int | None:
        """Spawning the VMM process."""
    @property
    def vsock_wait_ms(self) -> int | None:
        """Waiting for the guest's vsock channel to answer."""
    @property
    def guest_ready_ms(self) -> int | None:
        """Waiting for the guest to report itself ready."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class GroupChanges:
    """What an `apply_groups` reconcile actually changed."""
    def __new__(cls, added: Sequence[str], removed: Sequence[str]) -> GroupChanges: ...
    @property
    def added(self) -> builtins.list[str]:
        """Slugs this call joined the machine to, sorted."""
    @property
    def removed(self) -> builtins.list[str]:
        """Slugs this call removed the machine from, sorted."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class SnapshotRef:
    """A captured snapshot and the machine it was captured from.

    The id to restore is `SnapshotRef.snapshot_id`, not `machine.id`: the
    first names a row in the snapshot log, the second the running machine.
    Both are UUIDs, which is why capture returns the pair instead of one
    bare string.
    """
    def __new__(cls, snapshot_id: str, machine: MachineInfo) -> SnapshotRef: ...
    @property
    def snapshot_id(self) -> str:
        """The snapshot's id. This is what `snapshots.restore` takes."""
    @property
    def machine(self) -> MachineInfo:
        """The machine as it stood when the capture was taken."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class RuntimeStatus:
    """What the platform can see of a machine's live runtime, from its host.

    This is the view of the machine's VMM (the virtual machine monitor
    process on its node), not the database's: `MachineInfo.status` says
    what the machine is supposed to be, this says what the process on the
    node is actually doing, and the two disagree exactly when something is
    wrong. The VMM's health tree (control, network, storage, virtio-mem,
    capture, and one entry per vCPU) is flattened: instead of a record per
    subsystem, `issues` lists every fault that is actually present.
    """
    def __new__(cls, present: bool, absence_reason: str | None, state: str | None, memory_mib: int | None, guest_rpc_transport_ready: bool | None, virtio_mem_transport_ready: bool | None, health: str | None, issues: Sequence[str]) -> RuntimeStatus: ...
    @property
    def present(self) -> bool:
        """Whether the platform is tracking the machine's runtime (its VMM) at
        all. When false, every field below is absent (`None`, and `issues`
        empty) and `RuntimeStatus.absence_reason` says why; a stopped machine
        has no runtime, and that is not a fault.
        """
    @property
    def absence_reason(self) -> str | None:
        """Why there is no runtime to report: "not_tracked_by_node_agent" or
        "not_tracked_by_vmm". `None` when `RuntimeStatus.present` is true.
        """
    @property
    def state(self) -> str | None:
        """The VMM's state machine position: "unknown", "running",
        "pause_requested", "paused", "capture_requested", "captured",
        "shutdown_requested", "shutdown", "failed" or
        "running_and_capturing".
        """
    @property
    def memory_mib(self) -> int | None:
        """Guest RAM, in MiB, that the VMM currently has plugged in. It moves
        under virtio-mem, so it need not equal the machine's configured size.
        """
    @property
    def guest_rpc_transport_ready(self) -> bool | None:
        """Whether the guest RPC transport has come up. Command execution and
        the guest file operations ride on it, so False explains why they fail
        on a machine that is otherwise running.
        """
    @property
    def virtio_mem_transport_ready(self) -> bool | None:
        """Whether the virtio-mem transport has come up."""
    @property
    def health(self) -> str | None:
        """The worker's overall verdict: "HEALTHY", "DEGRADED" or "FAILED".
        `None` when the VMM reported no health block.
        """
    @property
    def issues(self) -> builtins.list[str]:
        """Every subsystem fault currently present, one entry per fault, as
        "slot: diagnostic". Empty on a healthy machine, and whenever
        `health` is `None`.
        """
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class TemplateImage:
    """One compiled template in a region's cache."""
    def __new__(cls, id: str, source_ref: str, pinned_ref: str, attr: str, state: str, name: str | None, shared: bool, warm: bool, failure_reason: str | None, created_at: int, last_used_at: int) -> TemplateImage: ...
    @property
    def id(self) -> str:
        """Stable id. Opaque: pass it back, never parse it."""
    @property
    def source_ref(self) -> str:
        """The source reference as the caller gave it, such as a flake
        reference beginning "github:".
        """
    @property
    def pinned_ref(self) -> str:
        """The revision-pinned form the cache row is keyed by."""
    @property
    def attr(self) -> str:
        """The flake attribute built, e.g. `default`."""
    @property
    def state(self) -> str:
        """One of `building`, `ready`, `failed`, `unknown`."""
    @property
    def name(self) -> str | None:
        """Platform name for shared rows (e.g. `base`), when the row has one."""
    @property
    def shared(self) -> bool:
        """Whether the row is shared platform-wide rather than the caller's."""
    @property
    def warm(self) -> bool:
        """Whether the caller holds a warm pin on this row: the prewarm sweep
        stages a pinned row, so a machine created from it boots without the
        cold materialization. Another caller's pin on a shared row reads
        False: it is not the caller's to release and does not count against
        the caller's limit. False when the platform sends no warm flag.
        """
    @property
    def failure_reason(self) -> str | None:
        """Why the build failed, when it did. Absent on a healthy row."""
    @property
    def created_at(self) -> int:
        """When the row was created (Unix epoch milliseconds)."""
    @property
    def last_used_at(self) -> int:
        """When the template last booted a machine (Unix epoch milliseconds)."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class GithubRunnerToken:
    """A short-lived GitHub App installation token for one repository.

    Its text form shows `token=***`; every other read gives the token.
    """
    def __new__(cls, token: str, expires_at: str, installation_id: int, repository: str) -> GithubRunnerToken: ...
    @property
    def token(self) -> str:
        """The installation token: a credential scoped to `repository` with
        runner administration permissions and nothing else. GitHub expires
        it at `expires_at`; nothing here refreshes it.
        """
    @property
    def expires_at(self) -> str:
        """GitHub's own expiry for `token`, an RFC 3339 timestamp passed
        through verbatim.
        """
    @property
    def installation_id(self) -> int:
        """The GitHub App installation the token was minted under, for
        finding it in GitHub's own audit log. At most 2^63 - 1.
        """
    @property
    def repository(self) -> str:
        """`owner/name`: the only repository `token` works on."""
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...

@final
class Client:
    """A connection to the ze platform.

    Construction reads the credential and the API base URL from the
    arguments, the environment (ZE_TOKEN, ZE_SERVER, ZE_TLS_CA_FILE) and
    the configuration files, and opens nothing: the first call that needs
    the network connects.
    """
    def __new__(cls, token: str | None = None, base_url: str | None = None) -> Client: ...
    def base_url(self) -> str:
        """The API base URL this client talks to, as the URL parser
        normalised it.
        """
    def keys(self) -> Keys:
        """API keys: capped credentials over the account's balance."""
    def machines(self) -> Machines:
        """The account's machines as data; `connect` and `create` give machine
        handles.
        """
    def snapshots(self) -> Snapshots:
        """Listing and restoring snapshots."""
    def usage(self) -> Usage:
        """Billing and usage."""
    def me(self) -> Awaitable[Me]:
        """The account this client's credential belongs to."""
    def secrets(self) -> Secrets:
        """The account's secret store (one machine's own copies are reached
        through that machine's handle).
        """
    def ci(self) -> Ci:
        """Credentials for CI runner pools."""
    def groups(self) -> Groups:
        """Private networks between machines."""
    def previews(self) -> Previews:
        """Disposable copies of a deployment."""
    def volumes(self) -> Volumes:
        """Persistent disks and their snapshots."""
    def observability(self) -> Observability:
        """Traces and logs, correlated by id."""
    def regions(self) -> Regions:
        """Where machines can be placed."""
    def templates(self) -> Templates:
        """A region's cache of compiled templates."""

@final
class Keys:
    """The account's API keys: capped credentials that all spend from the
    account's single balance. Reached as `client.keys()`.
    """
    def create(self, name: str, limit_usd: float | None = None, scopes: Sequence[str] | None = None, expires_at: int | None = None) -> Awaitable[CreatedKey]:
        """Mints a key and returns it with its secret, the only plaintext copy
        that will ever exist.

        `limit_usd` caps the key's spend against the account balance.
        `scopes` are written `resource:action[,action..]`, for example "vm:*",
        and are bounded by what the calling identity already holds. `name` is
        a label, not unique and not an identifier; it is sent unchanged.
        """
    def list(self, include_revoked: bool = False) -> Awaitable[builtins.list[ApiKey]]:
        """Every key on the account, flattened, children tagged with `parent_id`.

        Disabled keys are always included (a paused key is a live key); revoked
        keys are tombstones, included only when `include_revoked` is True. The
        platform applies this filter.
        """
    def get(self, id: str) -> Awaitable[ApiKey]:
        """One key by id, whatever its state.

        The platform has no read by id, so this lists every key and searches;
        it cannot tell a key that does not exist from one that is not yours.
        A caller that needs many keys should call `list` once.
        """
    def update(self, id: str, name: str | None = None, limit_usd: float | None = None, clear_limit: bool = False, disabled: bool | None = None) -> Awaitable[ApiKey]:
        """Changes a key's label, cap or paused state and returns the key with the
        change applied.

        The cap takes three values through two arguments: omit both to leave
        it, pass `limit_usd` to set it, pass `clear_limit=True` to remove it;
        passing both is refused. `disabled=True` pauses a key (reversible; it
        keeps its secret), False resumes it, None leaves it.
        """
    def revoke(self, id: str) -> Awaitable[None]:
        """Revokes a key and every key beneath it, permanently. To pause a key
        instead, `update` it with `disabled=True`.
        """
    def current(self) -> Awaitable[ApiKey]:
        """The key this client is authenticated with: its own cap, spend and
        headroom. It needs no scope, so a capped key handed to an agent can
        read itself without being able to read its siblings.
        """

@final
class Machines:
    """The `machines` namespace: the account's machines as data."""
    def list(self) -> Awaitable[builtins.list[MachineInfo]]:
        """Every machine the caller owns, in any state.

        As `MachineInfo` records.
        """
    def get(self, machine: str) -> Awaitable[MachineInfo]:
        """One machine by id, name, or `vm_...` typed id.

        As `MachineInfo`. A typed id is "vm_" and 26 characters. Nothing
        matching raises `NotFound`.
        """
    def connect(self, id: str) -> Machine:
        """A handle of the machine with this id, made without any call. The
        handle owns nothing: closing it leaves the machine running.
        """
    def migrations(self) -> Migrations:
        """Moving machines between nodes: start, follow, cancel."""
    def create(self, options: CreateMachineOptions) -> Awaitable[Machine]:
        """Create a machine and return a handle onto it, booted.

        The handle is an owned `Machine`: closing it deletes the machine. With
        a boot wait (the default, five minutes), a guest that does not finish
        booting in time raises `Unavailable` naming the machine.
        """
    def create_stream(self, options: CreateMachineOptions) -> Awaitable[MachinesCreateStreamStream]:
        """Create a machine, streaming progress as it happens.

        Each phase is a `MachineProgress`. Nothing is sent before the first
        `__anext__`; the last frame carries the machine, its readiness and
        `deduplicated`, or the error.
        """
    def metrics(self) -> Awaitable[builtins.list[MachineUsage]]:
        """The latest resource usage of every machine the caller can see.

        As `MachineUsage` rates, one per machine that has reported.
        """
    def local_endpoints(self) -> Awaitable[builtins.list[LocalEndpoint]]:
        """Machine addresses reachable directly from the caller's own network.

        As `LocalEndpoint` records; empty away from the platform.
        """

@final
class Machine:
    """A live machine: commands, files, logs, status, snapshots.

    A handle made by a create or a restore owns its machine: closing it
    (or leaving `async with`) deletes the machine. Handles from `connect`
    and `attach` own nothing.
    """
    def id(self) -> str:
        """This machine's id.

        Its UUID, as 36 lower-case hyphenated characters.
        """
    def deduplicated(self) -> bool:
        """Whether the create that made this handle replayed an earlier create
        with the same idempotency key instead of booting a new machine.
        """
    def readiness(self) -> MachineReadiness:
        """How the create that made this handle ended its wait for the guest to
        boot, as a new `MachineReadiness`. `NOT_REQUESTED` for a handle that no
        create of its own made; it never changes over the handle's life.
        """
    def secrets(self) -> MachineSecrets:
        """This machine's own secrets, as a `MachineSecrets`. A value set there
        touches this machine alone and is gone the next time the machine is
        rebuilt from its image.
        """
    @staticmethod
    def template(template: str, options: CreateMachineOptions | None = None) -> Awaitable[Machine]:
        """Boot a machine from a template.

        `template` is a cached template name ("ze/base:latest") or a flake
        reference pinned to a commit; `options` may say everything else but
        the template. The client is built from the environment. Resolves to
        an owned `Machine`: closing it deletes the machine.
        """
    @staticmethod
    def nixos(options: CreateMachineOptions | None = None) -> Awaitable[Machine]:
        """Boot a machine on the NixOS base image.

        The client is built from the environment. Resolves to an owned
        `Machine`: closing it deletes the machine.
        """
    @staticmethod
    def attach(machine: str) -> Awaitable[Machine]:
        """Adopt a machine that already exists, by name or id.

        `machine` is an id, a typed id ("vm_" and 26 characters) or a name;
        the client is built from the environment. The handle owns nothing:
        closing it leaves the machine running.
        """
    @staticmethod
    def list() -> Awaitable[builtins.list[MachineInfo]]:
        """Every machine the caller owns, in any state.

        As `MachineInfo` records, with a client built from the environment.
        """
    def close(self) -> Awaitable[None]:
        """Release the handle, deleting the machine if this handle booted it.

        A machine already gone counts as deleted; a handle that owns nothing
        deletes nothing. Only the first release does anything.
        """
    async def __aenter__(self) -> Machine:
        """Enter `async with`: resolves to the object itself."""
    async def __aexit__(self, _exc_type: Any, _exc: Any, _tb: Any) -> Literal[False]:
        """Exit `async with`: closes the resource, never suppresses the exception."""
    def delete(self) -> Awaitable[None]:
        """Delete the machine and its disk. Not reversible.

        Whoever owns it; the handle's closed state is not touched. A machine
        already gone raises `NotFound`.
        """
    def start(self) -> Awaitable[MachineInfo]:
        """Start a stopped machine, and wait for the platform to report it running."""
    def stop(self) -> Awaitable[MachineInfo]:
        """Stop the machine, keeping its disk."""
    def restart(self) -> Awaitable[MachineInfo]:
        """Restart the machine."""
    def rename(self, name: str) -> Awaitable[MachineInfo]:
        """Rename the machine.

        A name the account already uses raises `Conflict`.
        """
    def start_streaming(self) -> Awaitable[MachineStartStreamingStream]:
        """Start the machine, reporting each phase as it happens.

        Each phase is a `MachineProgress`; the last frame is the terminal one,
        with the machine or the error. The start goes on if the stream is
        dropped.
        """
    def info(self) -> Awaitable[MachineInfo]:
        """The machine's current record.

        As `MachineInfo`, asked of the platform anew.
        """
    def is_ready(self) -> Awaitable[bool]:
        """Whether the guest has finished booting.

        Asked once, without waiting.
        """
    def wait_ready(self, timeout_ms: int = 300000) -> Awaitable[bool]:
        """Wait until the guest finishes booting.

        True once it has; False when `timeout_ms` runs out first (0 or less
        asks once).
        """
    def watch(self) -> Awaitable[MachineWatchStream]:
        """Follow the machine's status.

        Each change is a `MachineStatusEvent`. Broken subscriptions are
        renewed; the iteration ends quietly once the machine is gone.
        """
    def metrics(self) -> Awaitable[MachineMetrics | None]:
        """This machine's latest resource sample.

        As `MachineMetrics`, or None when there is none.
        """
    def runtime_status(self) -> Awaitable[RuntimeStatus]:
        """What the machine's host can see of its live runtime.

        As `RuntimeStatus`.
        """
    def startup_info(self) -> Awaitable[StartupInfo | None]:
        """How long this machine's last start took, stage by stage.

        As `StartupInfo`, or None when there is none.
        """
    def snapshot(self) -> Awaitable[SnapshotRef]:
        """Capture a snapshot of this machine.

        As `SnapshotRef`. It starts out capturing: wait with
        `wait_snapshot_ready` before restoring it.
        """
    def wait_snapshot_ready(self, snapshot_id: str, timeout_ms: int = 300000) -> Awaitable[SnapshotWait]:
        """Wait until a captured snapshot is ready to restore.

        As `SnapshotWait`: READY, FAILED, GONE, or TIMED_OUT when
        `timeout_ms` runs out first.
        """
    def reload(self, guest: bool = False, console: bool = False, agent: bool = False) -> Awaitable[ReloadedDaemons]:
        """Restart this machine's in-guest platform daemons without rebooting it.

        Only the daemons asked for restart; their new PIDs come back as
        `ReloadedDaemons`. A machine that is not running raises `Unavailable`.
        """
    def sysrq(self, letter: str) -> Awaitable[None]:
        """Send a Magic SysRq key to this machine's guest kernel.

        `letter` is one ASCII character. The keys that matter: `s` syncs
        disks, `b` reboots at once, `c` crashes into a dump, `w` dumps
        blocked tasks to the kernel log.
        """
    def set_internet(self, ingress: bool | None = None, egress: bool | None = None) -> Awaitable[MachineInfo]:
        """Turn this machine's inbound and outbound internet access on or off.

        None leaves a direction as it is. A machine that is gone raises
        `NotFound`.
        """
    def apply_groups(self, groups: Sequence[str]) -> Awaitable[GroupChanges]:
        """Converge this machine's east-west group membership onto exactly
        `groups`.

        What changed comes back as `GroupChanges`. Naming a group the caller
        does not own raises `PermissionDenied`.
        """
    def reconfigure_network(self) -> Awaitable[None]:
        """Re-apply this machine's networking on the node hosting it.

        A node that cannot be reached raises `Unavailable`.
        """
    def logs(self, stream: LogStream | str | None = None, limit: int = 200, since: int | None = None) -> Awaitable[builtins.list[LogEntry]]:
        """The most recent log lines.

        As `LogEntry` records, at most `limit` of them; `stream` defaults to
        the workload capture.
        """
    def exec(self, command: Sequence[str], working_dir: str | None = None) -> Awaitable[ExecResult]:
        """Run a command to completion and collect its output.

        `command` is the argv (a list of str, the program first), run as given.
        The output is also written to this process's stdout and stderr as it
        arrives. A non-zero exit is the result's `exit_code`, not an error.
        """
    def exec_checked(self, command: Sequence[str], working_dir: str | None = None) -> Awaitable[ExecResult]:
        """Run a command and raise when it exits non-zero.

        As `exec`; an exit status other than 0 raises `CommandFailed`.
        """
    def shell(self, script: str, working_dir: str | None = None) -> Awaitable[ExecResult]:
        """Run a shell script to completion and collect its output.

        Runs ["bash", "-c", script]; otherwise as `exec`.
        """
    def shell_checked(self, script: str, working_dir: str | None = None) -> Awaitable[ExecResult]:
        """Run a Bash script and raise when it exits non-zero.

        Runs ["bash", "-c", script]; otherwise as `exec_checked`.
        """
    def exec_stream(self, command: Sequence[str], working_dir: str | None = None) -> Awaitable[MachineExecStreamStream]:
        """Run a command, streaming its output as it is produced.

        Resolves once the run has started, to a stream of `ExecChunk` items;
        the last one carries the exit code. Nothing is written to this
        process's stdout or stderr. A run that ends without an exit code
        raises from the iteration.
        """
    def spawn(self, command: Sequence[str], working_dir: str | None = None) -> Awaitable[int]:
        """Start a command and return its guest pid, without waiting.

        The platform starts it; it works while the machine's agent cannot be
        reached directly. Its output is not collected.
        """
    def read_file(self, path: str) -> Awaitable[str]:
        """Read a guest file as text.

        The whole file, decoded as strict UTF-8; a file that is not valid
        UTF-8 raises `InvalidArgument`.
        """
    def write_file(self, path: str, contents: str) -> Awaitable[int]:
        """Create or truncate a guest file and write text to it.

        Writes the UTF-8 bytes of `contents`; returns the bytes written.
        """
    def list_dir(self, path: str) -> Awaitable[builtins.list[DirEntry]]:
        """List a guest directory's direct children.

        One `DirEntry` per child, in the platform's order.
        """
    def read_bytes(self, path: str, offset: int | None = 0, length: int | None = None) -> Awaitable[bytes]:
        """Read a byte range of a guest file.

        `length` bytes from `offset`, or to the end of the file when `length`
        is None; an offset past the end gives empty bytes.
        """
    def read_all_bytes(self, path: str) -> Awaitable[bytes]:
        """Read a whole guest file as bytes."""
    def write_all_bytes(self, path: str, contents: bytes | bytearray | Sequence[int], mode: int | None = None) -> Awaitable[int]:
        """Create or truncate a guest file and write bytes to it.

        `mode` gives the POSIX permission bits (None: the platform's default,
        not executable). Only the chunks the guest does not already hold are
        sent. Returns the bytes written.
        """
    def read_file_stream(self, path: str, offset: int | None = 0, length: int | None = None) -> Awaitable[MachineReadFileStreamStream]:
        """Read a guest file as a stream of byte chunks.

        Resolves once the read has started; the chunks' boundaries carry no
        meaning. A read that fails (a missing path included) raises from the
        iteration instead of ending it.
        """
    def tail_logs(self, stream: LogStream | str | None = None) -> Awaitable[MachineTailLogsStream]:
        """Follow the machine's logs as they are written, one line per item.

        `stream` defaults to the workload capture. Lines lose their line end;
        invalid UTF-8 becomes U+FFFD. The iteration ends quietly when the
        log stream does.
        """
    def tail_logs_bytes(self, stream: LogStream | str | None = None) -> Awaitable[MachineTailLogsBytesStream]:
        """Follow the machine's logs as raw bytes, exactly as they were written.

        `stream` defaults to the workload capture. The iteration ends quietly
        when the log stream does.
        """
    def open_shell(self, command: Sequence[str] | None = None, cols: int | None = None, rows: int | None = None, term: str | None = None, env: builtins.dict[str, str] | None = None) -> Awaitable[ShellSession]:
        """Open an interactive shell and return the live session.

        As a `ShellSession`. With no command (or an empty one) the machine
        user's login shell runs; otherwise `command`
        exactly. The terminal is 80x24 unless `cols` and `rows` say otherwise;
        `env` is a dict of variables for the new session.
        """
    def attach_shell(self, session_id: int, cols: int | None = None, rows: int | None = None) -> Awaitable[ShellSession]:
        """Re-attach to a shell session that is already running.

        By its number (`ShellInfo.id`), as a `ShellSession`. An unknown number
        raises `NotFound`; a session another client holds raises `Conflict`.
        """
    def list_shells(self) -> Awaitable[builtins.list[ShellInfo]]:
        """Every shell session on the machine, running or exited-but-unreaped.

        As `ShellInfo` records.
        """
    def connect_port(self, port: int) -> Awaitable[ByteStream]:
        """Dial a TCP port inside the machine and return the raw stream.

        As a `ByteStream`; nothing is bound locally. Nothing listening on the
        port raises `Unavailable`; a machine that is gone raises `NotFound`.
        """
    def connect_udp_port(self, port: int) -> Awaitable[UdpForward]:
        """Dial a UDP port inside the machine.

        As a `UdpForward`. No datagram is exchanged before it returns: a port
        where nothing listens still gives a forward, whose datagrams never
        come. A tunnel that cannot be established raises `Unavailable`; a
        machine that is gone raises `NotFound`.
        """
    def open_console(self) -> Awaitable[ByteStream]:
        """Attach to the machine's bootstrap console.

        As a `ByteStream`: kernel messages included, and working before the
        guest's shell stack is up.
        """
    def forward_port(self, remote_port: int, local_port: int = 0) -> Awaitable[PortForward]:
        """Bind a local TCP port that forwards to `remote_port` in this machine.

        As a `PortForward`. It listens on 127.0.0.1 only; `local_port` 0 lets
        the system choose. The machine is first contacted when a connection
        arrives. A port that cannot be bound raises `InvalidArgument`.
        """
    def switch(self, source: str, configuration: str | None = None, workdir: str | None = None, override_inputs: builtins.dict[str, str] | None = None) -> Awaitable[str]:
        """Build a source tree into a system and activate it on this machine.

        The flake at `source` (a local directory) is uploaded to the
        machine's region (only what the store lacks travels), its NixOS
        configuration is built in the guest and activated, and the /nix/store
        path of the system now running is returned. `configuration` is a name
        ("web"), a flake reference ("./infra#web") or a full attribute
        path; by default the machine's own name. `workdir` is where in the
        tree the flake lives; `override_inputs` maps input names to paths in
        the tree. Raises InvalidArgument for a target that names no
        configuration, a source path that is not UTF-8 or a submodule that is
        not checked out; CommandFailed for a source that is no directory, a
        workdir or override path that leaves the tree, or a machine with no
        region; Internal for a source that cannot be read or a build or
        activation that failed.
        """
    def switch_stream(self, source: str, configuration: str | None = None, workdir: str | None = None, override_inputs: builtins.dict[str, str] | None = None) -> Awaitable[MachineSwitchStreamStream]:
        """`switch` with its build log: a stream of `SwitchProgress` frames
        ending with one terminal frame that carries the system or the error.
        Only the choice of the configuration (and a lookup of the machine's
        name for it) is raised from the await; every later failure is the
        terminal frame. Nothing is uploaded before the first frame is asked
        for, and dropping the stream cancels the switch.
        """

@final
class Snapshots:
    """Machine snapshots: listing and restoring."""
    def list(self, machine_id: str) -> Awaitable[builtins.list[Snapshot]]:
        """A machine's snapshots, newest first, as `Snapshot` records."""
    def restore(self, id: str, name: str | None = None) -> Awaitable[Machine]:
        """Restore a snapshot (its id, not its machine's) into a new machine, as
        an owned `Machine`: closing the handle deletes the restored machine.
        Only a ready snapshot can be restored.
        """
    def restore_streaming(self, id: str, name: str | None = None) -> Awaitable[SnapshotsRestoreStreamingStream]:
        """Restore a snapshot into a new machine, reporting each phase as a
        `MachineProgress`. The restore goes on if the stream is dropped; the
        terminal frame carries the new machine or the error.
        """

@final
class Usage:
    """Billing and usage: what the account has spent and what is left.
    Reached as `client.usage()`.
    """
    def summary(self) -> Awaitable[UsageSummary]:
        """The balance and lifetime totals, in microcredits with `_usd` values.

        A credential without a billing account raises PermissionDenied: a
        missing account never reads as a zero balance.
        """
    def status(self) -> Awaitable[BillingStatus]:
        """The whole billing picture: the same money as `summary`, the
        unpaid-balance ladder, recent purchases, automatic recharge, and the
        bounds a checkout amount must fall inside.
        """
    def events(self, key_id: str, since: int | None = None, until: int | None = None, resource_type: str | None = None, limit: int = 100) -> Awaitable[builtins.list[UsageEvent]]:
        """The metered charges of one API key, newest first. `resource_type` is
        the platform's spelling ("vm_cpu", "disk", ...); the platform clamps
        `limit` to 1..1000. A key that is not yours raises NotFound.
        """
    def report(self, since: int | None = None, until: int | None = None, resource_type: str | None = None, limit: int = 100, bucket_seconds: int | None = None) -> Awaitable[UsageReport]:
        """Account-wide spend over a window, rolled up by resource type, by
        individual resource and by day. `bucket_seconds` adds a bucketed
        series and needs `since`: the platform refuses a bucketed request
        without a start.
        """
    def checkout(self, amount_microcredits: int, save_payment_method: bool = False) -> Awaitable[Checkout]:
        """Opens a hosted payment page for buying credit; the purchase happens on
        the payment provider's page, not through this API. The amount must be
        a whole number of cents (10000 microcredits). `save_payment_method`
        keeps the card, which automatic recharge needs.
        """

@final
class ShellSession:
    """A live interactive shell on a machine: a real pty, not a command run.

    It echoes, handles job control and full-screen programs, lives inside
    the machine until it is closed, and outlives the client that opened
    it: another process can re-attach to it by its number.
    """
    def id(self) -> int:
        """The session number, as `Machine.attach_shell` takes it."""
    def exit_code(self) -> int | None:
        """The shell's exit status, or None while none has been seen. Never
        waits: read it after the output stream has ended.
        """
    def output(self) -> ShellSessionOutputStream:
        """The terminal's output, as a `ShellSessionOutputStream`. Handed out
        once: a second call raises `Conflict`.
        """
    def write(self, data: bytes | bytearray | Sequence[int]) -> Awaitable[None]:
        """Send bytes to the shell's input.

        `data` goes as one frame; resolves once it is queued. Raises
        `Conflict` once the session has ended.
        """
    def write_text(self, text: str) -> Awaitable[None]:
        """Send text to the shell's input, as UTF-8.

        Nothing is appended: end a command line with its newline, as a typist
        would.
        """
    def resize(self, cols: int, rows: int) -> Awaitable[None]:
        """Tell the shell its terminal was resized.

        To `cols` by `rows`.
        """
    def close(self) -> Awaitable[None]:
        """End the session.

        The shell is asked to end after every write already accepted; an output
        stream already handed out ends with the session. A session that ended
        first counts as closed; a second close does nothing.
        """
    async def __aenter__(self) -> ShellSession:
        """Enter `async with`: resolves to the object itself."""
    async def __aexit__(self, _exc_type: Any, _exc: Any, _tb: Any) -> Literal[False]:
        """Exit `async with`: closes the resource, never suppresses the exception."""

@final
class ByteStream:
    """A raw two-way byte connection into a machine: a TCP port inside it
    (`Machine.connect_port`) or its console (`Machine.open_console`).
    Chunks carry no framing.
    """
    def output(self) -> ByteStreamOutputStream:
        """The bytes received, as a `ByteStreamOutputStream`. Handed out once: a
        second call, or one after `close()`, raises `Conflict`.
        """
    def write(self, data: bytes | bytearray | Sequence[int]) -> Awaitable[None]:
        """Send every byte of `data`, after the writes that came first. Raises
        `Conflict` once the stream is closed.
        """
    def close(self) -> Awaitable[None]:
        """End the sending direction; the far end sees the end of the data. An
        output stream already handed out runs on until the far end closes.
        A second close does nothing.
        """
    async def __aenter__(self) -> ByteStream:
        """Enter `async with`: resolves to the object itself."""
    async def __aexit__(self, _exc_type: Any, _exc: Any, _tb: Any) -> Literal[False]:
        """Exit `async with`: closes the resource, never suppresses the exception."""

@final
class UdpForward:
    """A UDP tunnel to a port inside a machine: each `send` is one datagram,
    each datagram received one item of `datagrams()`.
    """
    def datagrams(self) -> UdpForwardDatagramsStream:
        """The datagrams received, as a `UdpForwardDatagramsStream`. Handed out
        once: a second call, or one after `close()`, raises `Conflict`.
        """
    def send(self, payload: bytes | bytearray | Sequence[int]) -> Awaitable[None]:
        """Send `payload` as one datagram; nothing confirms its delivery. A
        payload larger than one datagram of the connection can carry raises
        `InvalidArgument`; a send after `close()` raises `Conflict`.
        """
    def close(self) -> Awaitable[None]:
        """End the tunnel: the machine's side of the forward ends with it. A
        datagram stream already handed out yields what still arrives. Never
        fails; a second close does nothing.
        """
    async def __aenter__(self) -> UdpForward:
        """Enter `async with`: resolves to the object itself."""
    async def __aexit__(self, _exc_type: Any, _exc: Any, _tb: Any) -> Literal[False]:
        """Exit `async with`: closes the resource, never suppresses the exception."""

@final
class Secrets:
    """The account's secret store: values machines are built with.
    Reached as `client.secrets()`; one machine's own copies are
    reached through that machine's `secrets()`.
    """
    def set(self, name: str, value: str) -> Awaitable[SecretWrite]:
        """Stores a secret, or overwrites the one of the same name.

        Overwriting is a rotation: the account value is stored first, then
        pushed to the machines that already have it; `rotation` of the result
        says how far the push got and is None on a first write. A non-empty
        `failed_machines` is not a failed write: those machines keep the old
        value until they restart and read it again. `pending_next_boot` counts
        copies whose new value applies at the machine's next start
        (env-injected secrets, and anything on a stopped machine);
        `files_refreshed` counts file-injected secrets rewritten in running
        guests.
        """
    def list(self) -> Awaitable[builtins.list[Secret]]:
        """Every stored secret's name and timestamps, never the values, in the
        platform's order.
        """
    def delete(self, name: str) -> Awaitable[None]:
        """Deletes the account value only. Machines that already hold a copy keep
        it; removing a copy is `MachineSecrets.delete` on that machine.
        """

@final
class MachineSecrets:
    """One machine's own secrets. A value set here touches that machine
    alone and is gone the next time the machine is rebuilt from its
    image.
    """
    def list(self) -> Awaitable[builtins.list[MachineSecret]]:
        """The machine's secrets as metadata (name, injection shape, timestamps),
        never the values, in the platform's order.
        """
    def set(self, key: str, value: str) -> Awaitable[None]:
        """Sets one secret on this machine alone; it never becomes the account
        value. `key` is the name the guest reads it by.
        """
    def delete(self, key: str) -> Awaitable[None]:
        """Removes one secret from this machine."""

@final
class Groups:
    """Private networks between machines."""
    def create(self, slug: str) -> Awaitable[Group]:
        """Creates a group under `slug`, which becomes part of DNS names:
        lowercase letters, digits, hyphens and underscores, at most 63
        characters. Raises Conflict when the slug is already in use.
        """
    def delete(self, slug: str) -> Awaitable[None]:
        """Deletes a group: its members lose the overlay network, the machines
        themselves are untouched. Raises NotFound when no group has the slug.
        """
    def list(self) -> Awaitable[builtins.list[Group]]:
        """Every group the caller owns, as `Group` records, in the platform's order."""
    def add_member(self, group: str, machine_name: str, dns_name: str | None = None) -> Awaitable[AddedMember]:
        """Puts the machine named `machine_name` into the group with slug
        `group`, resolvable inside it under `dns_name` (by default the
        machine's name). A DNS label is at most 63 characters: a longer one
        makes a member its peers cannot resolve. See
        `AddedMember.attaches_on_next_start`. Raises NotFound when the name
        is not one of the caller's machines.
        """
    def remove_member(self, group: str, machine_name: str) -> Awaitable[None]:
        """Takes a machine out of a group. Raises NotFound when it is not a member."""
    def list_members(self, group: str) -> Awaitable[builtins.list[GroupMember]]:
        """Who is in a group and at which address, as `GroupMember` records."""

@final
class Previews:
    """Disposable copies of a deployment."""
    def create(self, image_tag: str | None = None, fork_volumes: bool = False) -> Awaitable[PreviewDetail]:
        """Brings a preview up from `image_tag` and returns its `PreviewDetail`
        as soon as it exists, before its services are healthy: poll `get`
        to watch them come up. `fork_volumes` gives it copies of the live
        volumes instead of empty ones, never the live volumes themselves.
        Raises NotFound when the tag does not exist.
        """
    def list(self) -> Awaitable[builtins.list[Preview]]:
        """Every preview with its service and health counts, as `Preview` records."""
    def get(self, id: str) -> Awaitable[PreviewDetail]:
        """One preview with a row per service. Raises NotFound when it is gone."""
    def stop(self, id: str) -> Awaitable[None]:
        """Tears a preview down. Raises NotFound when it is already gone."""
    def promote(self, id: str) -> Awaitable[PreviewDetail]:
        """Makes a preview the live deployment. Raises Conflict when its state
        does not allow it.
        """

@final
class Volumes:
    """Persistent disks and their snapshots, read only: a volume's life
    belongs to the machine that needs it.
    """
    def get(self, id: str) -> Awaitable[Volume]:
        """One volume by id, as a `Volume`. A volume that does not exist and one
        that is not the caller's give the same answer, NotFound.
        """
    def list(self) -> Awaitable[builtins.list[Volume]]:
        """Every volume the caller owns, attached or not, in the platform's order."""
    def list_snapshots(self, id: str) -> Awaitable[builtins.list[VolumeSnapshot]]:
        """Every snapshot captured from the volume `id`, as `VolumeSnapshot`
        records, in the platform's order.
        """

@final
class Observability:
    """Traces and logs of the platform's own work, correlated by id. The
    trace id printed in a ZeError message is the one to search with.
    """
    def traces(self, trace_id: str | None = None, request_id: str | None = None, operation_id: str | None = None, since: int | None = None, until: int | None = None, limit: int = 100) -> Awaitable[builtins.list[TraceSummary]]:
        """The traces matching one correlation id, one `TraceSummary` per
        trace; `trace` expands one. Pass one of `trace_id`, `request_id` or
        `operation_id` (given several, the trace id wins, then the request
        id); `since` and `until` bound the window (Unix epoch milliseconds),
        `limit` the rows.
        """
    def trace(self, trace_id: str) -> Awaitable[TraceDetail]:
        """One trace expanded, as a `TraceDetail`: a flattened span tree, or the
        journal fallback (read its `source` first). Raises NotFound when
        nothing was recorded for the id.
        """
    def logs(self, trace_id: str | None = None, request_id: str | None = None, operation_id: str | None = None, since: int | None = None, until: int | None = None, limit: int = 100) -> Awaitable[builtins.list[PlatformLog]]:
        """The platform log lines matching one correlation id, as
        `PlatformLog` records; the arguments are those of `traces`.
        """

@final
class Migrations:
    """Live migration of machines between nodes: a process the platform
    runs, started, followed and cancelled here.
    """
    def start(self, machine_id: str, target_node: str | None = None) -> Awaitable[StartedMigration]:
        """Starts moving the machine onto another node and returns as soon as
        the migration exists, while the machine is still on its source node;
        `get` follows it. `target_node` pins the destination by host name and
        needs an administrative credential; without it the platform's
        scheduler picks. Raises Conflict when the machine is already
        migrating.
        """
    def get(self, machine_id: str) -> Awaitable[Migration | None]:
        """The machine's current migration, or the last one attempted, as a
        `Migration`; None when it has none. Takes the machine's id, not a
        migration's.
        """
    def cancel(self, machine_id: str, migration_id: str) -> Awaitable[None]:
        """Asks the platform to abandon the in-flight migration `migration_id`
        of the machine `machine_id`. A request, not a guarantee: past the
        cutover the migration finishes. Raises NotFound when no such
        migration is in flight.
        """

@final
class Regions:
    """Where machines can be placed."""
    def list(self) -> Awaitable[builtins.list[Region]]:
        """The regions this account can place machines in, as `Region`
        records. The `slug` of each is what a machine's `region` option
        and ZE_REGION accept.
        """

@final
class PortForward:
    """A local TCP port on 127.0.0.1 that forwards every connection to a port
    inside a machine, each through a tunnel of its own. Dropping it
    unclosed stops it too, with a warning.
    """
    def local_port(self) -> int:
        """The local port the forward listens on: the one the system chose when 0
        was asked.
        """
    def remote_port(self) -> int:
        """The port inside the machine that connections reach."""
    def machine_id(self) -> str:
        """The id of the machine the forward reaches, as `Machine.id()`."""
    def close(self) -> Awaitable[None]:
        """Stop listening and abort the open tunnels; the local port is free when
        it returns. Never fails; a second close does nothing.
        """
    async def __aenter__(self) -> PortForward:
        """Enter `async with`: resolves to the object itself."""
    async def __aexit__(self, _exc_type: Any, _exc: Any, _tb: Any) -> Literal[False]:
        """Exit `async with`: closes the resource, never suppresses the exception."""

@final
class Templates:
    """A region's cache of compiled templates. A row comes to exist when a
    machine is first created from a revision-pinned flake reference;
    here rows are listed, pinned warm, released and evicted.
    """
    def list(self, region: str | None = None) -> Awaitable[builtins.list[TemplateImage]]:
        """The cache rows visible to the caller in one region (the argument,
        else ZE_REGION, else "us-west-1"), as `TemplateImage` records in the
        platform's order.
        """
    def remove(self, target: str, region: str | None = None, force: bool = False) -> Awaitable[None]:
        """Evict one row, named by its id or by a reference the platform
        matches against the rows. A reference matching several rows is
        refused with the candidate ids in the message; a row still building
        is evicted only with `force=True`; shared platform rows are never
        evictable.
        """
    def warm(self, target: str, region: str | None = None) -> Awaitable[None]:
        """Pin one row (an id, a reference or a template name such as "base")
        warm for the caller, so that a machine created from it boots without
        the cold materialization. Tagged rows are refused, and the number of
        pins one caller may hold is capped: `unwarm` makes room.
        """
    def unwarm(self, target: str, region: str | None = None) -> Awaitable[None]:
        """Release the caller's own pin on one row; anyone else's pin stays and
        the row stays cached. Releasing a pin the caller does not hold is no
        error.
        """

@final
class Ci:
    """Credentials for CI runner pools."""
    def github_runner_token(self, oidc_token: str) -> Awaitable[GithubRunnerToken]:
        """Trades a CI workflow's OIDC token, requested with the platform's
        audience, for a short-lived installation token scoped to that
        workflow's own repository, as a `GithubRunnerToken`. The repository
        comes from the OIDC token's signed claims. Raises PermissionDenied
        when the platform rejects the token or its app is not installed on
        the repository; the message names the fix.
        """

@final
class MachinesCreateStreamStream:
    """Async iterator produced by `Machines.create_stream`.

    Pull-based: each `__anext__` polls exactly one item, so the producer only runs as fast as the consumer awaits.
    """
    def __aiter__(self) -> MachinesCreateStreamStream: ...
    def __anext__(self) -> Awaitable[MachineProgress]: ...

@final
class MachineExecStreamStream:
    """Async iterator produced by `Machine.exec_stream`.

    Pull-based: each `__anext__` polls exactly one item, so the producer only runs as fast as the consumer awaits.
    """
    def __aiter__(self) -> MachineExecStreamStream: ...
    def __anext__(self) -> Awaitable[ExecChunk]: ...

@final
class MachineTailLogsStream:
    """Async iterator produced by `Machine.tail_logs`.

    Pull-based: each `__anext__` polls exactly one item, so the producer only runs as fast as the consumer awaits.
    """
    def __aiter__(self) -> MachineTailLogsStream: ...
    def __anext__(self) -> Awaitable[str]: ...

@final
class MachineWatchStream:
    """Async iterator produced by `Machine.watch`.

    Pull-based: each `__anext__` polls exactly one item, so the producer only runs as fast as the consumer awaits.
    """
    def __aiter__(self) -> MachineWatchStream: ...
    def __anext__(self) -> Awaitable[MachineStatusEvent]: ...

@final
class MachineStartStreamingStream:
    """Async iterator produced by `Machine.start_streaming`.

    Pull-based: each `__anext__` polls exactly one item, so the producer only runs as fast as the consumer awaits.
    """
    def __aiter__(self) -> MachineStartStreamingStream: ...
    def __anext__(self) -> Awaitable[MachineProgress]: ...

@final
class MachineTailLogsBytesStream:
    """Async iterator produced by `Machine.tail_logs_bytes`.

    Pull-based: each `__anext__` polls exactly one item, so the producer only runs as fast as the consumer awaits.
    """
    def __aiter__(self) -> MachineTailLogsBytesStream: ...
    def __anext__(self) -> Awaitable[bytes]: ...

@final
class MachineReadFileStreamStream:
    """Async iterator produced by `Machine.read_file_stream`.

    Pull-based: each `__anext__` polls exactly one item, so the producer only runs as fast as the consumer awaits.
    """
    def __aiter__(self) -> MachineReadFileStreamStream: ...
    def __anext__(self) -> Awaitable[bytes]: ...

@final
class MachineSwitchStreamStream:
    """Async iterator produced by `Machine.switch_stream`.

    Pull-based: each `__anext__` polls exactly one item, so the producer only runs as fast as the consumer awaits.
    """
    def __aiter__(self) -> MachineSwitchStreamStream: ...
    def __anext__(self) -> Awaitable[SwitchProgress]: ...

@final
class SnapshotsRestoreStreamingStream:
    """Async iterator produced by `Snapshots.restore_streaming`.

    Pull-based: each `__anext__` polls exactly one item, so the producer only runs as fast as the consumer awaits.
    """
    def __aiter__(self) -> SnapshotsRestoreStreamingStream: ...
    def __anext__(self) -> Awaitable[MachineProgress]: ...

@final
class ShellSessionOutputStream:
    """Async iterator produced by `ShellSession.output`.

    Pull-based: each `__anext__` polls exactly one item, so the producer only runs as fast as the consumer awaits.
    """
    def __aiter__(self) -> ShellSessionOutputStream: ...
    def __anext__(self) -> Awaitable[bytes]: ...

@final
class ByteStreamOutputStream:
    """Async iterator produced by `ByteStream.output`.

    Pull-based: each `__anext__` polls exactly one item, so the producer only runs as fast as the consumer awaits.
    """
    def __aiter__(self) -> ByteStreamOutputStream: ...
    def __anext__(self) -> Awaitable[bytes]: ...

@final
class UdpForwardDatagramsStream:
    """Async iterator produced by `UdpForward.datagrams`.

    Pull-based: each `__anext__` polls exactly one item, so the producer only runs as fast as the consumer awaits.
    """
    def __aiter__(self) -> UdpForwardDatagramsStream: ...
    def __anext__(self) -> Awaitable[bytes]: ...

class ZeError(RuntimeError):
    """Every way a ze API call can fail, as one hierarchy.

    The subclasses are the stable conditions a caller can act on, not a
    mirror of the SDK's internal errors. A failure reported by the
    platform or the client core carries one of the frozen error codes,
    numbered 1 to 37: the right granularity for a numeric code and the
    wrong granularity for `except`. Callers catch the handful of
    conditions they can act on, and the precise code's name ends the
    message, in brackets, so a support ticket still identifies the exact
    condition. An error this module makes itself, such as a refused
    argument, carries no code.

    The subclass name is the public condition: renaming one is a
    breaking change.
    """

class Unauthorized(ZeError):
    """The credential is missing, malformed, expired, revoked, or paused."""

class PermissionDenied(ZeError):
    """Authenticated, but not allowed to do this."""

class NotFound(ZeError):
    """No such resource, or not visible to this credential."""

class InvalidArgument(ZeError):
    """The request was malformed or self-contradictory. Not retryable:
    the same request will fail the same way.
    """

class PaymentRequired(ZeError):
    """Out of credits, or a key's spend cap is exhausted. This is how a
    cap hit surfaces.
    """

class RateLimited(ZeError):
    """Too many requests. Retryable after a delay."""

class Conflict(ZeError):
    """The request conflicts with current state, e.g. a duplicate name."""

class Unavailable(ZeError):
    """The platform could not serve the request right now: capacity,
    transport, a timeout, or a resource that is not ready yet.
    Retryable.
    """

class Cancelled(ZeError):
    """The call was cancelled, by the caller or by a shutdown."""

class CommandFailed(ZeError):
    """A guest or local command ran and exited non-zero. The command was
    delivered successfully, so retrying it unchanged is not implied.
    """

class Internal(ZeError):
    """A server-side or client-side fault that is nobody's fault but ours."""
