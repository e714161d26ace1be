"""The wire codec, driven by a schema dump instead of generated code.

A message is a slot table (u32 count, then u32 offset and u32 length per wire index, 0xFFFFFFFF
marking an absent field) followed by the field bytes; enum messages put the u32 variant index
in front. A top-level payload starts with the version byte 2. Lists of fixed-width scalars are
the elements back to back; lists of texts and messages carry a count and c + 1 end offsets.

Python values, chosen so that they also read well as JSON (the control channel takes replies
and faults as JSON):
- struct: dict of field name to value; an absent optional field is missing (or None);
- enum: "Variant" for a fieldless variant, {"Variant": value} for a newtype variant,
  {"Variant": {fields}} otherwise; an unknown index of an open enum decodes as {"$unknown": n},
  and {"$unknown": n} encodes index n with no fields for any enum, open or not (a value a
  strict decoder must refuse);
- {"$chain": {"depth": n, "field": name, "node": {fields}}} in place of a message whose
  type holds itself through `field` (a list of it, or an optional one): n levels of `node`,
  each holding the next in `field`, the innermost an empty list or absent. Encoded without
  recursion, so a chain can go deeper than any decoder's nesting limit;
- uuid: uuid.UUID (str accepted); bytes, bytes32: bytes (a hex str accepted);
  path: bytes (a str accepted, encoded as UTF-8); unit: None or {}; list: list; map: dict.
"""

from __future__ import annotations

import json
import re
import struct
import uuid
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

CODEC_VERSION = 2
ABSENT = 0xFFFFFFFF
ERROR_TYPE = "ze_rpc::error::Error"

# Scalars with a fixed width, which also makes their lists fixed-size lists.
_FIXED = {"bool": 1, "u8": 1, "u16": 2, "u32": 4, "i32": 4, "u64": 8, "i64": 8, "f64": 8,
          "uuid": 16, "bytes32": 32}
_INT_FORMATS = {"u8": "<B", "u16": "<H", "u32": "<I", "i32": "<i", "u64": "<Q", "i64": "<q"}
_SLUG = re.compile(r"[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\Z")


class CodecError(Exception):
    """An encode or decode failure; `path` names where, outermost first."""

    def __init__(self, message: str, path: list[str] | None = None):
        self.message = message
        self.path = path or []
        super().__init__(self._text())

    def at(self, segment: str) -> CodecError:
        self.path.insert(0, segment)
        self.args = (self._text(),)
        return self

    def _text(self) -> str:
        return f"{''.join(self.path)}: {self.message}" if self.path else self.message


class EncodeError(CodecError):
    pass


class DecodeError(CodecError):
    pass


@dataclass(frozen=True)
class Field:
    name: str
    index: int
    type: Any  # a scalar name or a {"list"|"map"|"optional"|"ref": ...} dict
    presence: str = "required"  # "required" | "optional" | "default"
    default: Any = None


@dataclass(frozen=True)
class Variant:
    name: str
    index: int
    fields: tuple[Field, ...] = ()

    @property
    def is_newtype(self) -> bool:
        return len(self.fields) == 1 and self.fields[0].name == self.name and self.fields[0].index == 0


@dataclass(frozen=True)
class TypeDef:
    full_name: str
    kind: str  # "struct" | "enum"
    name: str
    shape: str = "fields"  # structs: "fields" | "unit" | "empty"
    fields: tuple[Field, ...] = ()
    open: bool = False  # enums
    variants: tuple[Variant, ...] = ()

    def variant_by_index(self, index: int) -> Variant | None:
        return next((v for v in self.variants if v.index == index), None)

    def variant_by_name(self, name: str) -> Variant | None:
        return next((v for v in self.variants if v.name == name), None)


@dataclass(frozen=True)
class Operation:
    name: str
    kind: str
    request: str | None
    reply: str | None
    yield_type: str | None
    target: str | None = None  # "platform" | "agent"
    lanes: dict[str, Any] | None = None  # the dump's lane layout


@dataclass
class Schema:
    codec_version: int = CODEC_VERSION
    types: dict[str, TypeDef] = field(default_factory=dict)
    operations: dict[str, Operation] = field(default_factory=dict)

    @classmethod
    def from_json(cls, doc: dict[str, Any]) -> Schema:
        schema = cls(codec_version=doc.get("codec_version", CODEC_VERSION))
        for full_name, t in doc.get("types", {}).items():
            schema.types[full_name] = _typedef(full_name, t)
        for op in doc.get("operations", []):
            schema.operations[op["name"]] = Operation(
                op["name"], op.get("kind", "unary"), op.get("request"), op.get("reply"),
                op.get("yield"), op.get("target"), op.get("lanes"))
        return schema

    @classmethod
    def load(cls, path: str | Path) -> Schema:
        return cls.from_json(json.loads(Path(path).read_text()))

    def merged(self, other: Schema) -> Schema:
        """This schema with `other`'s types and operations added, `other` winning on clashes."""
        return Schema(other.codec_version, {**self.types, **other.types},
                      {**self.operations, **other.operations})

    def type(self, full_name: str) -> TypeDef:
        try:
            return self.types[full_name]
        except KeyError:
            raise CodecError(f"type {full_name!r} is not in the schema") from None


def _fields(items: list[dict[str, Any]]) -> tuple[Field, ...]:
    return tuple(
        Field(f["name"], f["index"], f["type"], f.get("presence", "required"), f.get("default"))
        for f in items
    )


def _typedef(full_name: str, t: dict[str, Any]) -> TypeDef:
    if t["kind"] == "struct":
        return TypeDef(full_name, "struct", t.get("name", full_name), t.get("shape", "fields"),
                       _fields(t.get("fields", [])))
    if t["kind"] == "enum":
        variants = tuple(Variant(v["name"], v["index"], _fields(v.get("fields", [])))
                         for v in t.get("variants", []))
        return TypeDef(full_name, "enum", t.get("name", full_name), open=bool(t.get("open")),
                       variants=variants)
    raise CodecError(f"type {full_name!r} has unknown kind {t['kind']!r}")


def result_type_name(success: str | None) -> str:
    """The name that reply decode errors start with."""
    return f"core::result::Result<{success or '()'}, {ERROR_TYPE}>"


class Codec:
    """Encoder and decoder for the types of one schema. Stateless apart from the schema."""

    def __init__(self, schema: Schema):
        self.schema = schema

    # -- top level --

    def encode(self, type_name: str, value: Any) -> bytes:
        """Version byte, then the message."""
        return bytes([CODEC_VERSION]) + self.encode_message(type_name, value)

    def decode(self, type_name: str, payload: bytes) -> Any:
        body = check_version(payload)
        try:
            return self.decode_message(type_name, body)
        except DecodeError as exc:
            raise exc.at(type_name)

    def encode_message(self, type_name: str, value: Any) -> bytes:
        out = bytearray()
        self._encode_ref(type_name, value, out)
        return bytes(out)

    def decode_message(self, type_name: str, body: bytes) -> Any:
        return self._decode_ref(type_name, memoryview(body))

    def encode_result(self, success_type: str | None, value: Any = None, error: Any = None,
                      *, is_error: bool = False) -> bytes:
        """A reply payload: version byte, then variant 0 (Ok) with the success message or
        variant 1 (Err) with the platform error, each in slot 0."""
        out = bytearray([CODEC_VERSION])
        is_error = is_error or error is not None
        start = _begin_enum(out, 1 if is_error else 0, 1)
        if is_error:
            self._encode_ref(ERROR_TYPE, error, out)
        elif success_type is None:
            out += bytes(4)  # the empty value of operations without a success message
        else:
            self._encode_ref(success_type, value, out)
        _write_slot(out, start + 8, 0, 0, len(out) - start - 16)
        return bytes(out)

    def decode_result(self, success_type: str | None, payload: bytes) -> tuple[str, Any]:
        """("Ok", success) or ("Err", error)."""
        body = memoryview(check_version(payload))
        try:
            index, view = _enum_view(body)
            if index not in (0, 1):
                raise DecodeError(f"unknown variant index {index} for Result")
            name = "Ok" if index == 0 else "Err"
            data = view.required(0, "Result", name)
            try:
                if index == 1:
                    return name, self._decode_ref(ERROR_TYPE, data)
                if success_type is None:
                    _struct_view(data).unit()
                    return name, None
                return name, self._decode_ref(success_type, data)
            except DecodeError as exc:
                raise exc.at(f".{name}")
        except DecodeError as exc:
            raise exc.at(result_type_name(success_type))

    # -- encoding --

    def _encode_ref(self, type_name: str, value: Any, out: bytearray) -> None:
        if isinstance(value, _Encoded):
            out += value.data
            return
        if isinstance(value, dict) and len(value) == 1 and "$chain" in value:
            out += self._encode_chain(type_name, value["$chain"])
            return
        t = self.schema.type(type_name)
        if t.kind == "struct":
            if t.shape != "fields":
                out += bytes(4)
                return
            if not isinstance(value, dict):
                raise EncodeError(f"{t.name} takes a dict, not {type(value).__name__}")
            self._encode_fields(t.name, t.fields, value, out, None)
            return
        name, payload = _split_enum_value(t, value)
        if name == "$unknown":
            if not isinstance(payload, int) or not 0 <= payload < ABSENT:
                raise EncodeError(f"$unknown takes a variant index, not {payload!r}")
            _begin_enum(out, payload, 0)  # an index this schema may not know, for tests
            return
        variant = t.variant_by_name(name)
        if variant is None:
            raise EncodeError(f"{t.name} has no variant {name!r}")
        if variant.is_newtype:
            payload = {variant.name: payload}
        elif not variant.fields:
            payload = {}
        elif not isinstance(payload, dict):
            raise EncodeError(f"{t.name}::{name} takes a dict of fields")
        self._encode_fields(t.name, variant.fields, payload, out, variant.index)

    def _encode_chain(self, type_name: str, spec: Any) -> bytes:
        """A chain of `depth` messages built from the innermost out, each level encoded once
        around the bytes of the one inside it: no recursion however deep."""
        if not isinstance(spec, dict) or set(spec) - {"depth", "field", "node"}:
            raise EncodeError('$chain takes {"depth": n, "field": name, "node": {fields}}')
        depth, name, node = spec.get("depth"), spec.get("field"), spec.get("node", {})
        t = self.schema.type(type_name)
        link = next((f for f in t.fields if f.name == name), None) if t.kind == "struct" else None
        if link is None:
            raise EncodeError(f"$chain: {t.name} has no field {name!r}")
        as_list = link.type == {"list": {"ref": type_name}}
        if not as_list and link.type != {"ref": type_name} and link.type != {"optional": {"ref": type_name}}:
            raise EncodeError(f"$chain: {t.name}.{name} does not hold a {t.name}")
        if not as_list and link.presence == "required":
            raise EncodeError(f"$chain: {t.name}.{name} is required, so no chain can end")
        if not isinstance(depth, int) or depth < 1:
            raise EncodeError("$chain: depth is a count of 1 or more")
        if not isinstance(node, dict):
            raise EncodeError("$chain: node is a dict of fields")
        inner: bytes | None = None
        for _ in range(depth):
            level = dict(node)
            if inner is None:
                level[name] = [] if as_list else None
            else:
                level[name] = [_Encoded(inner)] if as_list else _Encoded(inner)
            out = bytearray()
            self._encode_fields(t.name, t.fields, level, out, None)
            inner = bytes(out)
        assert inner is not None
        return inner

    def slots(self, type_name: str, payload: bytes) -> dict[str, Any] | None:
        """The slot table of a top-level payload: {"count": n, "present": [indices]},
        with "variant": i for an enum and "nested": {"index": slots of a message field, or
        a list of them for a list of messages}. None for a payload that does not parse."""
        try:
            return self._slots(type_name, memoryview(check_version(payload)), _SLOT_DEPTH)
        except (DecodeError, CodecError):
            return None

    def _slots(self, type_name: str, data: memoryview, depth: int) -> dict[str, Any]:
        t = self.schema.type(type_name)
        fields: tuple[Field, ...] = t.fields
        if t.kind == "struct":
            view = _struct_view(data)
            table: dict[str, Any] = {}
        else:
            index, view = _enum_view(data)
            table = {"variant": index}
            variant = t.variant_by_index(index)
            fields = variant.fields if variant is not None else ()
        present = [i for i in range(view.count) if view.field(i) is not None]
        table.update(count=view.count, present=present)
        nested: dict[str, Any] = {}
        for f in fields:
            ref = _message_ref(f.type)
            data_f = view.field(f.index) if f.index < view.count else None
            if ref is None or data_f is None or depth == 0:
                continue
            if ref[1]:
                nested[str(f.index)] = [self._slots(ref[0], item, depth - 1)
                                        for item in _list_items(data_f)]
            else:
                nested[str(f.index)] = self._slots(ref[0], data_f, depth - 1)
        if nested:
            table["nested"] = nested
        return table

    def _encode_fields(self, type_name: str, fields: tuple[Field, ...], value: dict[str, Any],
                       out: bytearray, variant: int | None) -> None:
        present = []
        for f in sorted(fields, key=lambda f: f.index):
            v = value.get(f.name)
            if v is None and f.type == "unit" and f.presence == "required":
                v = {}
            if v is None:
                if f.presence == "required":
                    raise EncodeError(f"missing field {f.name} ({f.index}) for {type_name}")
                continue
            present.append((f, v))
        count = present[-1][0].index + 1 if present else 0
        start = len(out)
        if variant is None:
            out += struct.pack("<I", count) + _absent_slots(count)
            table = start + 4
        else:
            _begin_enum(out, variant, count)
            table = start + 8
        payload_start = len(out)
        for f, v in present:
            field_start = len(out)
            try:
                self._encode_value(f.type, v, out)
            except EncodeError as exc:
                raise exc.at(f".{f.name}")
            _write_slot(out, table, f.index, field_start - payload_start, len(out) - field_start)
        if len(out) - payload_start >= 1 << 32:
            raise EncodeError("message payload reaches 4 GiB")

    def _encode_value(self, t: Any, v: Any, out: bytearray) -> None:
        if isinstance(t, dict):
            if "ref" in t:
                self._encode_ref(t["ref"], v, out)
            elif "list" in t:
                self._encode_list(t["list"], v, out)
            elif "map" in t:
                self._encode_map(t["map"], v, out)
            elif "optional" in t:
                if v is None:
                    raise EncodeError("an optional value outside a field must be present")
                self._encode_value(t["optional"], v, out)
            else:
                raise EncodeError(f"unknown type form {t!r}")
            return
        out += _encode_scalar(t, v)

    def _encode_list(self, item: Any, values: Any, out: bytearray) -> None:
        if not isinstance(values, (list, tuple)):
            raise EncodeError(f"a list takes a list, not {type(values).__name__}")
        if _fixed_size(item):
            for i, v in enumerate(values):
                try:
                    out += _encode_scalar(item, v)
                except EncodeError as exc:
                    raise exc.at(f"[{i}]")
            return
        start = len(out)
        out += struct.pack("<I", len(values)) + bytes(4 * (len(values) + 1))
        data = len(out)
        for i, v in enumerate(values):
            try:
                self._encode_value(item, v, out)
            except EncodeError as exc:
                raise exc.at(f"[{i}]")
            struct.pack_into("<I", out, start + 8 + 4 * i, len(out) - data)

    def _encode_map(self, kv: list[Any], values: Any, out: bytearray) -> None:
        if not isinstance(values, dict):
            raise EncodeError("a map takes a dict")
        encoded = sorted((self._item_bytes(kv[0], k), self._item_bytes(kv[1], v)) for k, v in values.items())
        out += struct.pack("<I", len(encoded))
        for key, val in encoded:
            out += struct.pack("<I", len(key)) + key + struct.pack("<I", len(val)) + val

    def _item_bytes(self, t: Any, v: Any) -> bytes:
        out = bytearray()
        self._encode_value(t, v, out)
        return bytes(out)

    # -- decoding --

    def _decode_ref(self, type_name: str, data: memoryview) -> Any:
        t = self.schema.type(type_name)
        if t.kind == "struct":
            view = _struct_view(data)
            if t.shape == "unit":
                view.unit()
                return {}
            if t.shape == "empty":
                return {}
            return self._decode_fields(t.name, t.fields, view)
        index, view = _enum_view(data)
        variant = t.variant_by_index(index)
        if variant is None:
            if t.open:
                return {"$unknown": index}
            raise DecodeError(f"unknown variant index {index} for {t.name}")
        if not variant.fields:
            return variant.name
        try:
            fields = self._decode_fields(t.name, variant.fields, view)
        except DecodeError as exc:
            raise exc.at(f"::{variant.name}")
        return {variant.name: fields[variant.name] if variant.is_newtype else fields}

    def _decode_fields(self, type_name: str, fields: tuple[Field, ...], view: _View) -> dict[str, Any]:
        value: dict[str, Any] = {}
        for f in fields:
            data = view.field(f.index)
            if data is None:
                if f.presence == "required":
                    raise DecodeError(f"missing field {f.name} ({f.index}) for {type_name}").at(f".{f.name}")
                if f.presence == "default":
                    value[f.name] = f.default
                continue
            try:
                value[f.name] = self._decode_value(f.type, data)
            except DecodeError as exc:
                raise exc.at(f".{f.name}")
        return value

    def _decode_value(self, t: Any, data: memoryview) -> Any:
        if isinstance(t, dict):
            if "ref" in t:
                return self._decode_ref(t["ref"], data)
            if "list" in t:
                return self._decode_list(t["list"], data)
            if "map" in t:
                return self._decode_map(t["map"], data)
            if "optional" in t:
                return self._decode_value(t["optional"], data)
            raise DecodeError(f"unknown type form {t!r}")
        return _decode_scalar(t, data)

    def _decode_list(self, item: Any, data: memoryview) -> list[Any]:
        size = _fixed_size(item)
        if size:
            if len(data) % size:
                raise DecodeError(f"list payload of {len(data)} bytes is not a multiple of {size}")
            return [_decode_scalar(item, data[i:i + size]) for i in range(0, len(data), size)]
        if len(data) < 4:
            raise DecodeError("list offset table: u32 slice out of bounds")
        count = _u32(data, 0)
        if count == 0xFFFFFFFF:
            raise DecodeError("list offset table out of bounds")
        table_end = 4 * count + 8
        if len(data) < table_end:
            raise DecodeError(f"list offset table too short: needed {table_end}, got {len(data)}")
        if table_end + _u32(data, 4 + 4 * count) > len(data):
            raise DecodeError("list payload extends beyond input")
        items = []
        for i in range(count):
            start = table_end + _u32(data, 4 + 4 * i)
            end = table_end + _u32(data, 8 + 4 * i)
            try:
                if end < start:
                    raise DecodeError("list item offsets are not monotonic")
                if end > len(data):
                    raise DecodeError("list item slice out of bounds")
                items.append(self._decode_value(item, data[start:end]))
            except DecodeError as exc:
                raise exc.at(f"[{i}]")
        return items

    def _decode_map(self, kv: list[Any], data: memoryview) -> dict[Any, Any]:
        count, pos, result = _u32(data, 0), 4, {}
        for _ in range(count):
            parts = []
            for t in kv:
                n = _u32(data, pos)
                if pos + 4 + n > len(data):
                    raise DecodeError("map entry out of bounds")
                parts.append(self._decode_value(t, data[pos + 4:pos + 4 + n]))
                pos += 4 + n
            result[parts[0]] = parts[1]
        return result


# -- message layout helpers --

# How deep the slot log follows nested messages.
_SLOT_DEPTH = 32


@dataclass(frozen=True)
class _Encoded:
    """A message already encoded, written as it is where a value of its type goes."""

    data: bytes


def _message_ref(t: Any) -> tuple[str, bool] | None:
    """(the message type, whether it is a list of them) for a field that holds messages."""
    if isinstance(t, dict):
        if "ref" in t:
            return t["ref"], False
        if "optional" in t:
            return _message_ref(t["optional"])
        if "list" in t and isinstance(t["list"], dict) and "ref" in t["list"]:
            return t["list"]["ref"], True
    return None


def _list_items(data: memoryview) -> list[memoryview]:
    """The elements of a variable-size list."""
    count = _u32(data, 0)
    table_end = 4 * count + 8
    if count == ABSENT or len(data) < table_end:
        raise DecodeError("list offset table out of bounds")
    items = []
    for i in range(count):
        start, end = table_end + _u32(data, 4 + 4 * i), table_end + _u32(data, 8 + 4 * i)
        if not start <= end <= len(data):
            raise DecodeError("list item slice out of bounds")
        items.append(data[start:end])
    return items


def check_version(payload: bytes) -> bytes:
    """The body after a version byte of 2."""
    if not payload:
        raise DecodeError("codec message is empty — no version byte")
    version = payload[0]
    if version > CODEC_VERSION:
        raise DecodeError(f"unsupported codec version {version} (current: {CODEC_VERSION})")
    if version < CODEC_VERSION:
        raise DecodeError(f"no migrator registered for codec version {version} → {version + 1}")
    return payload[1:]


def _absent_slots(count: int) -> bytes:
    return struct.pack("<II", ABSENT, 0) * count


def _begin_enum(out: bytearray, variant: int, count: int) -> int:
    start = len(out)
    out += struct.pack("<II", variant, count) + _absent_slots(count)
    return start


def _write_slot(out: bytearray, table: int, index: int, offset: int, length: int) -> None:
    struct.pack_into("<II", out, table + 8 * index, offset, length)


def _u32(data: memoryview, pos: int) -> int:
    if pos + 4 > len(data):
        raise DecodeError("u32 slice out of bounds")
    return int.from_bytes(data[pos:pos + 4], "little")


class _View:
    def __init__(self, data: memoryview, table: int, count: int):
        self.data, self.table, self.count = data, table, count
        self.payload = table + 8 * count

    def field(self, index: int) -> memoryview | None:
        if index >= self.count:
            return None
        offset = _u32(self.data, self.table + 8 * index)
        length = _u32(self.data, self.table + 8 * index + 4)
        if offset == ABSENT:
            return None
        start = self.payload + offset
        if start + length > len(self.data):
            raise DecodeError("field slice out of bounds")
        return self.data[start:start + length]

    def required(self, index: int, type_name: str, field_name: str) -> memoryview:
        data = self.field(index)
        if data is None:
            raise DecodeError(f"missing field {field_name} ({index}) for {type_name}")
        return data

    def unit(self) -> None:
        if self.field(0) is not None:
            raise DecodeError("field out of bounds: unit wire value contained fields")


def _struct_view(data: memoryview) -> _View:
    if len(data) < 4:
        raise DecodeError(f"codec struct message too short: needed 4, got {len(data)}")
    count = _u32(data, 0)
    if len(data) < 4 + 8 * count:
        raise DecodeError(f"struct slot table too short: needed {4 + 8 * count}, got {len(data)}")
    return _View(data, 4, count)


def _enum_view(data: memoryview) -> tuple[int, _View]:
    if len(data) < 8:
        raise DecodeError(f"codec enum message too short: needed 8, got {len(data)}")
    count = _u32(data, 4)
    if len(data) < 8 + 8 * count:
        raise DecodeError(f"enum slot table too short: needed {8 + 8 * count}, got {len(data)}")
    return _u32(data, 0), _View(data, 8, count)


def _split_enum_value(t: TypeDef, value: Any) -> tuple[str, Any]:
    if isinstance(value, str):
        return value, None
    if isinstance(value, dict) and len(value) == 1:
        ((name, payload),) = value.items()
        return name, payload
    raise EncodeError(f"{t.name} takes \"Variant\" or {{\"Variant\": value}}, not {value!r}")


def _fixed_size(t: Any) -> int:
    return _FIXED.get(t, 0) if isinstance(t, str) else 0


# -- scalars --


def _encode_scalar(t: str, v: Any) -> bytes:
    try:
        if t in _INT_FORMATS:
            return struct.pack(_INT_FORMATS[t], v)
        if t == "bool":
            if not isinstance(v, bool):
                raise EncodeError(f"bool takes True or False, not {v!r}")
            return b"\x01" if v else b"\x00"
        if t == "f64":
            return struct.pack("<d", v)
        if t == "uuid":
            return (v if isinstance(v, uuid.UUID) else uuid.UUID(str(v))).bytes
        if t in ("bytes", "bytes32"):
            raw = bytes.fromhex(v) if isinstance(v, str) else bytes(v)
            if t == "bytes32" and len(raw) != 32:
                raise EncodeError(f"bytes32 takes 32 bytes, not {len(raw)}")
            return raw
        if t == "path":
            return v.encode("utf-8", "surrogateescape") if isinstance(v, str) else bytes(v)
        if t in ("string", "url"):
            return v.encode()
        if t == "region":
            if not _SLUG.match(v):
                raise EncodeError(f"{v!r} is not a region slug")
            return v.encode()
        if t == "unit":
            return bytes(4)
    except (struct.error, ValueError, TypeError, AttributeError) as exc:
        raise EncodeError(f"{t} cannot hold {v!r}: {exc}") from None
    raise EncodeError(f"unknown scalar type {t!r}")


def _decode_scalar(t: str, data: memoryview) -> Any:
    size = _FIXED.get(t)
    if size is not None and len(data) != size:
        raise DecodeError(f"invalid {t} size: expected {size}, got {len(data)}")
    if t in _INT_FORMATS:
        return struct.unpack(_INT_FORMATS[t], data)[0]
    if t == "bool":
        if data[0] > 1:
            raise DecodeError(f"invalid bool byte {data[0]}")
        return data[0] == 1
    if t == "f64":
        return struct.unpack("<d", data)[0]
    if t == "uuid":
        return uuid.UUID(bytes=bytes(data))
    if t in ("bytes", "bytes32", "path"):
        return bytes(data)
    if t in ("string", "url", "region"):
        try:
            text = bytes(data).decode()
        except UnicodeDecodeError as exc:
            raise DecodeError(f"invalid UTF-8 in String: {exc}") from None
        if t == "url" and not re.match(r"[A-Za-z][A-Za-z0-9+.-]*:", text):
            raise DecodeError(f"invalid URL {text!r}: not absolute")
        if t == "region" and not _SLUG.match(text):
            raise DecodeError("unknown variant index 0 for Region")
        return text
    if t == "unit":
        _struct_view(data).unit()
        return None
    raise DecodeError(f"unknown scalar type {t!r}")


def jsonable(value: Any) -> Any:
    """A decoded value in JSON form: UUIDs as text, byte strings as lowercase hex."""
    if isinstance(value, dict):
        return {str(k): jsonable(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [jsonable(v) for v in value]
    if isinstance(value, uuid.UUID):
        return str(value)
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value).hex()
    return value
