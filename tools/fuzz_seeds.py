#!/usr/bin/env python3
"""Writes the fuzz seeds: filled-in values of every reply and streamed item, typical inputs.

    python3 tools/fuzz_seeds.py [--schema build/test/schema.json] [--out fuzz/seeds] [--check]

The values come from the schema dump (the newest build's by default; only the dump, whose
operations are in catalogue order) and are encoded with the simulator's codec. Each value fills every field: optional and defaulted ones are present,
lists and maps hold one element, nested messages are filled the same way. A message type that
holds itself is followed one level deep. An enum with data takes a different variant in each
seed of a type until every variant reachable from it was written once; a list of such an
enum holds one element per variant. Seeds stay small: texts of one letter, byte strings of a
few bytes.

The transport, text and config harnesses read no codec message (but the open reply); their
seeds are the typical inputs listed in hand_picked().

What a harness reads first picks what the rest is decoded as:
- rpc_reply_fuzz: the operation's position in the catalogue (the dump's order); then the
  reply result (version byte, Ok with the success message, or Err with the platform error);
- rpc_stream_fuzz: the item type's position in the harness's list (STREAM_ITEMS below);
- transport_fuzz: its parser (TRANSPORT_PARSERS, as fuzz/transport_fuzz.cc numbers them).

The files it writes start with "g-"; it replaces exactly those, other seeds stay (the ones a
fuzzer found worth keeping, say). --check writes nothing and fails when the committed seeds
differ from what it would write; tests/py/test_fuzz_seeds.py runs that check.
"""

from __future__ import annotations

import argparse
import sys
import uuid
from pathlib import Path
from typing import Any

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO))

from sim.codec import Codec, Schema  # noqa: E402
from sim.schema import newest_dump  # noqa: E402

PREFIX = "g-"

# In the order of `Items` in fuzz/rpc_stream_fuzz.cc; the file-write preflight comes after
# them and is decoded as a reply result.
STREAM_ITEMS = [
    "ze_rpc::ops::vm::progress::Event",
    "ze_rpc::ops::vm::logs_stream::Yield",
    "ze_rpc::ops::vm::switch::Yield",
    "ze_rpc::ops::template::create::Yield",
    "ze_rpc::subscribe::VmStatusEvent",
    "ze_rpc::cas::ingest::PresenceBatch",
    "ze_rpc::session::exec::Yield",
    "ze_rpc::session::shell::ServerEvent",
    "ze_rpc::session::udp::Packet",
    "rpc_wire::TraceEvent",
]
STREAM_PREFLIGHT = "ze_rpc::ops::vm::fs::write_bytes::Preflight"

# The message-decoding parsers of fuzz/transport_fuzz.cc, by their selector byte.
TRANSPORT_PARSERS = {
    "open_reply": (5, "rpc_transport::streaming::wire::OpenResponse"),
}

ERROR_TYPE = "ze_rpc::error::Error"

_SCALARS: dict[str, Any] = {
    "bool": True, "u8": 7, "u16": 7, "u32": 7, "i32": -7, "u64": 7, "i64": -7, "f64": 1.5,
    "uuid": uuid.UUID("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"), "bytes32": bytes(range(32)),
    "bytes": b"\x01\x02", "path": b"/a", "string": "a", "url": "https://a.example/",
    "region": "us-west-1", "unit": None,
}


class SeedValues:
    """Filled-in values of one schema's types, enum variants spread over a type's seeds."""

    def __init__(self, schema: Schema):
        self.schema = schema

    def values(self, type_name: str) -> list[Any]:
        """Values of `type_name` that together take every variant reachable from it."""
        self._pending = self._variants_below(type_name)
        values: list[Any] = []
        while True:
            self._taken: set[tuple[str, int]] = set()
            value = self._message(type_name, ())
            fresh = self._taken & self._pending
            if values and not fresh:
                return values
            values.append(value)
            self._pending -= self._taken
            if not self._pending:
                return values

    # -- which variants there are --

    def _has_data(self, enum: str) -> bool:
        """Whether the enum's variants decode differently: some variant has fields."""
        return any(v.fields for v in self.schema.type(enum).variants)

    def _variants_below(self, type_name: str) -> set[tuple[str, int]]:
        found: set[tuple[str, int]] = set()
        seen: set[str] = set()
        todo = [type_name]
        while todo:
            name = todo.pop()
            if name in seen:
                continue
            seen.add(name)
            t = self.schema.type(name)
            fields = list(t.fields)
            if t.kind == "enum":
                if self._has_data(name):
                    found.update((name, v.index) for v in t.variants)
                fields = [f for v in t.variants for f in v.fields]
            todo.extend(ref for f in fields for ref in _refs(f.type))
        return found

    # -- values --

    def _message(self, type_name: str, stack: tuple[str, ...]) -> Any:
        t = self.schema.type(type_name)
        stack = stack + (type_name,)
        if t.kind == "struct":
            return self._fields(t.fields, stack) if t.shape == "fields" else {}
        return self._variant(type_name, self._pick(type_name), stack)

    def _pick(self, enum: str) -> int:
        """A variant not written yet, else one that leads to such a variant, else the first."""
        t = self.schema.type(enum)
        open_ = self._pending - self._taken
        if self._has_data(enum):
            for v in t.variants:
                if (enum, v.index) in open_:
                    return v.index
            for v in t.variants:
                below = set().union(*(self._variants_below(r) for f in v.fields for r in _refs(f.type)))
                if below & open_:
                    return v.index
        return t.variants[0].index

    def _variant(self, enum: str, index: int, stack: tuple[str, ...]) -> Any:
        variant = self.schema.type(enum).variant_by_index(index)
        assert variant is not None
        self._taken.add((enum, index))
        if not variant.fields:
            return variant.name
        fields = self._fields(variant.fields, stack)
        return {variant.name: fields[variant.name] if variant.is_newtype else fields}

    def _fields(self, fields: Any, stack: tuple[str, ...]) -> dict[str, Any]:
        out = {}
        for f in fields:
            value = self._value(f.type, stack)
            if value is _SKIP:
                if f.presence == "required":
                    raise ValueError(f"{stack[-1]}.{f.name} holds its own type and is required")
                continue
            out[f.name] = value
        return out

    def _value(self, t: Any, stack: tuple[str, ...]) -> Any:
        if isinstance(t, str):
            return _SCALARS[t]
        if "optional" in t:
            return self._value(t["optional"], stack)
        if "ref" in t:
            # A type that holds itself is followed once: one nested level.
            return _SKIP if stack.count(t["ref"]) >= 2 else self._message(t["ref"], stack)
        if "map" in t:
            key, value = (self._value(k, stack) for k in t["map"])
            return {} if _SKIP in (key, value) else {key: value}
        item = t["list"]
        if isinstance(item, dict) and "ref" in item:
            name = item["ref"]
            if stack.count(name) >= 2:
                return []
            target = self.schema.type(name)
            if target.kind == "enum" and self._has_data(name):
                return [self._variant(name, v.index, stack + (name,)) for v in target.variants]
        value = self._value(item, stack)
        return [] if value is _SKIP else [value]


_SKIP = object()


def _refs(t: Any) -> list[str]:
    if isinstance(t, str):
        return []
    if "ref" in t:
        return [t["ref"]]
    if "map" in t:
        return [r for part in t["map"] for r in _refs(part)]
    return _refs(t.get("optional") or t.get("list"))


def _short(type_name: str) -> str:
    return type_name.removeprefix("ze_rpc::").replace("::", ".")


def seed_files(schema: Schema) -> dict[str, dict[str, bytes]]:
    """{harness: {file name: bytes}} for every generated seed."""
    codec = Codec(schema)
    gen = SeedValues(schema)
    out: dict[str, dict[str, bytes]] = {"rpc_reply_fuzz": {}, "rpc_stream_fuzz": {}, "transport_fuzz": {}}

    replies = out["rpc_reply_fuzz"]
    for pick, op in enumerate(schema.operations.values()):
        if op.lanes and op.lanes.get("reply") is None:
            continue  # a stream of items only: nothing to decode as a reply
        if op.reply is None:
            replies[f"{PREFIX}{op.name}"] = bytes([pick]) + codec.encode_result(None)
            continue
        for i, value in enumerate(gen.values(op.reply)):
            replies[f"{PREFIX}{op.name}.{i}"] = bytes([pick]) + codec.encode_result(op.reply, value)
    # The platform's error is one decoder whatever the operation: under the first one.
    for i, error in enumerate(gen.values(ERROR_TYPE)):
        replies[f"{PREFIX}error.{i}"] = bytes([0]) + codec.encode_result(None, error=error)

    # Every operation streams at most one message type (beside raw bytes): its "yield".
    streamed = {op.yield_type for op in schema.operations.values() if op.yield_type}
    missing = streamed - set(STREAM_ITEMS) - {STREAM_PREFLIGHT}
    if missing:
        raise SystemExit(f"streamed types that rpc_stream_fuzz does not pick: {sorted(missing)}; "
                         "add them to its Items and to STREAM_ITEMS")
    items = out["rpc_stream_fuzz"]
    for pick, name in enumerate(STREAM_ITEMS):
        for i, value in enumerate(gen.values(name)):
            items[f"{PREFIX}{_short(name)}.{i}"] = bytes([pick]) + codec.encode(name, value)
    for i, value in enumerate(gen.values(STREAM_PREFLIGHT)):
        items[f"{PREFIX}{_short(STREAM_PREFLIGHT)}.{i}"] = (
            bytes([len(STREAM_ITEMS)]) + codec.encode_result(STREAM_PREFLIGHT, value))

    for label, (pick, name) in TRANSPORT_PARSERS.items():
        for i, value in enumerate(gen.values(name)):
            out["transport_fuzz"][f"{PREFIX}{label}.{i}"] = bytes([pick]) + codec.encode(name, value)
    for harness, files in hand_picked().items():
        out.setdefault(harness, {}).update({PREFIX + name: data for name, data in files.items()})
    return out


def _varint(value: int) -> bytes:
    for size, prefix in ((1, 0), (2, 0x40), (4, 0x80), (8, 0xC0)):
        if value < 1 << (8 * size - 2):
            return (value | prefix << (8 * size - 8)).to_bytes(size, "big")
    raise ValueError(value)


def _h3_frame(frame_type: int, payload: bytes) -> bytes:
    return _varint(frame_type) + _varint(len(payload)) + payload


def _lane_frame(lane: int, payload: bytes) -> bytes:
    return (1 + len(payload)).to_bytes(4, "little") + bytes([lane]) + payload


def hand_picked() -> dict[str, dict[str, bytes]]:
    """Typical inputs of the harnesses that read no codec message, each behind its selector
    byte (and, for readers fed in pieces, the byte that picks the cuts)."""
    import pylsqpack

    # What a WebTransport server announces: QPACK without a dynamic table, HTTP datagrams,
    # the extended CONNECT, WebTransport in the forms of several drafts, one GREASE id.
    settings = b"".join(_varint(i) + _varint(v) for i, v in (
        (0x01, 0), (0x07, 0), (0x33, 1), (0x08, 1), (0x2B603742, 1), (0xC671706A, 4),
        (0x14E9CD29, 4), (0x2C7CF000, 1), (0x1F * 7 + 0x21, 5)))
    close = _varint(0x2843) + _varint(4 + 3) + (7).to_bytes(4, "big") + b"bye"
    encoder = pylsqpack.Encoder()
    encoder.apply_settings(max_table_capacity=0, blocked_streams=0)
    _, section = encoder.encode(0, [(b":status", b"200"), (b"sec-webtransport-http3-draft", b"draft02"),
                                    (b"server", b"sim")])
    flow = (9).to_bytes(4, "little") + b"\x01" + b"udp payload"
    transport = {
        "h3_frames": b"\x00\x05" + _h3_frame(0x04, settings) + _h3_frame(0x07, _varint(8))
                     + _h3_frame(0x21, b"grease") + _h3_frame(0x01, section),
        "settings": b"\x01" + settings,
        "capsules": b"\x02\x03" + close + _varint(0x78AE) + _varint(0) + _varint(0x29) + _varint(2) + b"gg",
        "capsules.reason": b"\x02" + (1000).to_bytes(4, "little") + "caf\u00e9 ".encode() * 260,
        "datagrams": b"\x03" + _varint(1) + flow,
        "datagrams.long_id": b"\x03" + _varint(1 << 40) + flow,
        "headers": b"\x04" + section,
        "varints": b"\x06" + _varint(0x2843) + _varint(1 << 33),
        # Frames of at most 2^16 - 1 bytes: a reply on lane 0, a trace event, the end.
        "lane_frames": b"\x07\x10\x03" + _lane_frame(0, b"reply") + _lane_frame(255, b"\x02trace") + bytes(4),
        "lane_frames.too_large": b"\x07\x04\x02" + _lane_frame(1, b"data" * 5),
    }
    text = {
        "url": b"\x00https://user:pw@api.ze.example:8443/v1/../rpc?q=a%20b#top",
        "url.ipv6": b"\x00http://[::ffff:127.0.0.1]:80/",
        "url.idna": "\x00https://B\u00fccher.example/\u00e4".encode(),
        "url.ipv4": b"\x00https://0x7f.1/",
        "url.relative": b"\x00../rpc?x#y",
        "url.opaque": b"\x00mailto:someone@example.com",
        "utf8": "\x01a\u00e9\u20ac\U0001d11e".encode() + b"\xc0\x80\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82",
        "uuid": b"\x020190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",
        "uuid.urn": b"\x02urn:uuid:0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B",
        "uuid.braced": b"\x02{0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b}",
        "uuid.simple": b"\x020190a1b2c3d47e5f8a9b0c1d2e3f4a5b",
        "traceparent": b"\x0300-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01",
    }
    user = b"""token = "t"
server = "https://api.ze.example"
default_profile = "work"
[profiles.work]
token = "w"
tls_ca_file = "/ca.pem"
[user]
name = "Jos\xc3\xa9"
[telemetry]
enabled = true
[worktree]
enabled = true
location = "xdg"
auto_cleanup = false
cache_count = 3
[worktree.cow_cache]
enabled = true
directories = ["target"]
skip_patterns = ["*.o"]
"""
    config = {
        "user": b"\x00" + user,
        "user.arrays": b'\x00profiles = { a = ["t", "https://a.example"] }\nworktree = [true, "git", true, 1, [false, [], []]]\n',
        # A character the TOML parser tests for whitespace through its unreachable branch.
        "user.cyrillic": b"\x00\xd1\x95",
        "machine": b'\x01token = "m"\nserver = "https://m.example"\nother = 1\n',
        "lines": b"\x02\x03one\r\ntwo\nthr\xc3\xa9e\r\r\n\xff\xfe\n\ntail\xe2\x82",
        # Lines of at most 8 bytes: a character across the limit moves the cut before it.
        "lines.short_limit": b"\x03\x07\x05abcdefg\xe2\x82\xachij\r\n\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80next\n",
    }
    return {"transport_fuzz": transport, "text_fuzz": text, "config_fuzz": config}


SEEDS = REPO / "fuzz" / "seeds"


def _written(root: Path, harness: str) -> dict[str, bytes]:
    folder = root / harness
    return {p.name: p.read_bytes() for p in folder.glob(f"{PREFIX}*")} if folder.exists() else {}


def stale_seeds(files: dict[str, dict[str, bytes]], root: Path = SEEDS) -> list[str]:
    """The generated seeds under `root` that differ from `files`, are missing or left over."""
    stale = []
    for harness in sorted(set(files) | {p.name for p in root.iterdir() if p.is_dir()}):
        have, want = _written(root, harness), files.get(harness, {})
        stale += [f"{harness}/{n}" for n in sorted(set(have) | set(want)) if have.get(n) != want.get(n)]
    return stale


def write_seeds(files: dict[str, dict[str, bytes]], root: Path = SEEDS) -> None:
    for harness, want in files.items():
        folder = root / harness
        have = _written(root, harness)
        folder.mkdir(parents=True, exist_ok=True)
        for name in set(have) - set(want):
            (folder / name).unlink()
        for name, data in want.items():
            if have.get(name) != data:
                (folder / name).write_bytes(data)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--schema", help="schema dump (default: the newest build's)")
    parser.add_argument("--out", type=Path, default=SEEDS)
    parser.add_argument("--check", action="store_true", help="compare, write nothing")
    args = parser.parse_args()

    dump = args.schema or newest_dump()
    if dump is None:
        raise SystemExit("no schema dump: build the ze_schema_json target first")
    files = seed_files(Schema.load(dump))
    if not args.check:
        write_seeds(files, args.out)
        return 0
    stale = stale_seeds(files, args.out)
    if stale:
        print("stale fuzz seeds (run tools/fuzz_seeds.py):", *stale, sep="\n  ", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
