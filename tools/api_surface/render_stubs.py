#!/usr/bin/env python3
"""Renders the typing stub of the `ze_sdk` package from the surface description that the
native module file carries in its `.tessel_ir` section.

    python3 tools/api_surface/render_stubs.py            # rewrites python/ze_sdk/__init__.pyi
    python3 tools/api_surface/render_stubs.py --check    # exits 1 if the stub is out of date

The module file is the installed `_ze_sdk` (found without importing it) unless given with
--module. Only the standard library is used: the section is read straight from the ELF file.
"""

from __future__ import annotations

import argparse
import importlib.util
import json
import struct
import sys
from pathlib import Path
from typing import Any

SECTION = ".tessel_ir"
FORMAT_VERSION = 0
STUB = Path(__file__).resolve().parents[2] / "python" / "ze_sdk" / "__init__.pyi"

HEADER = '''\
# The typing surface of ze_sdk. Rendered by tools/api_surface/render_stubs.py from the surface
# description that the native module carries; do not edit, render it again.
'''

# Names an annotation may use bare. A class member of one of these names would hide it inside
# that class's body, so the renderer refuses such a member rather than write a wrong stub;
# `list` and `dict`, common method names, are always written as builtins.list/builtins.dict.
BARE_NAMES = {"str", "int", "float", "bool", "bytes", "bytearray", "tuple", "object", "None",
              "Any", "Awaitable", "Iterator", "Literal", "Sequence"}

RECORD_PROTOCOL = '''\
    def get(self, key: str, default: Any = None) -> Any: ...
    def keys(self) -> builtins.list[str]: ...
    def items(self) -> builtins.list[tuple[str, Any]]: ...
    def values(self) -> builtins.list[Any]: ...
    def to_dict(self) -> builtins.dict[str, Any]: ...
    def __getitem__(self, key: str, /) -> Any: ...
    def __contains__(self, key: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str]: ...
'''
RECORD_PROTOCOL_NAMES = {"get", "keys", "items", "values", "to_dict"}

# The asynchronous context manager protocol. A type checker matches an object against it
# (`AsyncExitStack.enter_async_context`, `AbstractAsyncContextManager`) by coroutine
# functions, so these two are written `async def`, resolving to what their future gives; every
# other asynchronous method returns an awaitable future, which a coroutine is not.
ASYNC_CONTEXT_PROTOCOL = {"__aenter__", "__aexit__"}


class SurfaceError(Exception):
    pass


def read_section(path: str | Path, name: str = SECTION) -> bytes:
    """The bytes of the ELF section `name` of the file at `path` (64-bit little-endian)."""
    data = Path(path).read_bytes()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise SurfaceError(f"{path}: not a 64-bit little-endian ELF file")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)

    def header(index: int) -> tuple[int, int, int, int]:
        # sh_name, sh_type, sh_offset, sh_size
        base = shoff + index * shentsize
        sh_name, sh_type = struct.unpack_from("<II", data, base)
        sh_offset, sh_size = struct.unpack_from("<QQ", data, base + 0x18)
        return sh_name, sh_type, sh_offset, sh_size

    _, _, names_offset, names_size = header(shstrndx)
    names = data[names_offset:names_offset + names_size]
    for index in range(shnum):
        sh_name, sh_type, offset, size = header(index)
        end = names.find(b"\0", sh_name)
        if names[sh_name:end].decode() == name:
            if sh_type == 8:  # SHT_NOBITS: no bytes in the file
                raise SurfaceError(f"{path}: section {name} has no contents")
            return data[offset:offset + size]
    raise SurfaceError(f"{path}: no section {name}")


def load_surface(module_file: str | Path) -> dict[str, Any]:
    """The surface description carried by the module file."""
    surface = json.loads(read_section(module_file))
    if surface.get("format_version") != FORMAT_VERSION:
        raise SurfaceError(f"unknown surface format {surface.get('format_version')!r}")
    return surface


def installed_module_file() -> str:
    spec = importlib.util.find_spec("_ze_sdk")
    if spec is None or spec.origin is None:
        raise SurfaceError("the _ze_sdk module is not installed")
    return spec.origin


def docstring(text: str | None, indent: str) -> list[str]:
    if not text:
        return []
    body = text.replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    if body.endswith('"'):
        body = body[:-1] + '\\"'
    lines = body.split("\n")
    out = [f'{indent}"""{lines[0]}']
    out += [f"{indent}{line}" if line else "" for line in lines[1:]]
    if len(lines) == 1:
        return [out[0] + '"""']
    return out + [f'{indent}"""']


class Renderer:
    def __init__(self, surface: dict[str, Any]):
        self.surface = surface

    def type(self, t: dict[str, Any], accepted: bool) -> str:
        """The annotation of a value of type `t`: one the module returns, or (`accepted`) one
        it takes as an argument, which may be looser (any sequence for a list, a str for an
        enum member, a sequence of byte values for bytes)."""
        kind = t["kind"]
        if kind in ("str", "int", "float", "bytes"):
            return "bytes | bytearray | Sequence[int]" if kind == "bytes" and accepted else kind
        if kind == "bool":
            return f"Literal[{t['always']}]" if "always" in t else "bool"
        if kind == "none":
            return "None"
        if kind == "any":
            return "Any"
        if kind == "optional":
            return f"{self.type(t['item'], accepted)} | None"
        if kind == "list":
            item = self.type(t["item"], accepted)
            return f"Sequence[{item}]" if accepted else f"builtins.list[{item}]"
        if kind == "map":
            return f"builtins.dict[{self.type(t['key'], accepted)}, {self.type(t['value'], accepted)}]"
        if kind == "enum":
            return f"{t['name']} | str" if accepted else t["name"]
        if kind in ("record", "object", "stream"):
            return t["name"]
        raise SurfaceError(f"unknown type kind {kind!r}")

    def params(self, params: list[dict[str, Any]]) -> str:
        out = []
        for p in params:
            text = f"{p['name']}: {self.type(p['type'], accepted=True)}"
            if "default" in p:
                text += f" = {p['default']}"
            out.append(text)
        return ", ".join(out)

    @staticmethod
    def check_members(cls: str, members: list[str]) -> None:
        for name in members:
            if name in BARE_NAMES:
                raise SurfaceError(f"{cls}.{name} would hide the annotation name {name}")

    def enum(self, e: dict[str, Any]) -> list[str]:
        out = [f"class {e['name']}(enum.StrEnum):"]
        out += docstring(e["doc"], "    ")
        out += [f"    {v['python_name']} = {json.dumps(v['value'])}" for v in e["variants"]]
        return out

    def record(self, r: dict[str, Any]) -> list[str]:
        fields = r["fields"]
        names = [f["name"] for f in fields]
        self.check_members(r["name"], names)
        if RECORD_PROTOCOL_NAMES & set(names):
            raise SurfaceError(f"{r['name']}: a field hides a method of the record protocol")
        # The constructor: every field in order; the trailing run of optional fields defaults
        # to None; a record of optional fields only takes them by keyword.
        optional = [f["type"]["kind"] == "optional" for f in fields]
        required = max((i + 1 for i, o in enumerate(optional) if not o), default=0)
        params = []
        for i, f in enumerate(fields):
            text = f"{f['name']}: {self.type(f['type'], accepted=True)}"
            params.append(text + (" = None" if i >= required else ""))
        if required == 0 and params:
            params.insert(0, "*")
        out = ["@final", f"class {r['name']}:"]
        out += docstring(r["doc"], "    ")
        out.append(f"    def __new__(cls, {', '.join(params)}) -> {r['name']}: ...")
        for f in fields:
            out += ["    @property", f"    def {f['name']}(self) -> {self.type(f['type'], accepted=False)}:"]
            out += docstring(f["doc"], "        ") or ["        ..."]
        out += RECORD_PROTOCOL.rstrip("\n").split("\n")
        return out

    def method(self, m: dict[str, Any]) -> list[str]:
        returns = self.type(m["returns"], accepted=False)
        define = "def"
        if m["async"] and m["name"] in ASYNC_CONTEXT_PROTOCOL:
            define = "async def"
        elif m["async"]:
            returns = f"Awaitable[{returns}]"
        params = self.params(m["params"])
        out = []
        if m["kind"] == "static":
            out.append("    @staticmethod")
            head = f"    {define} {m['name']}({params}) -> {returns}:"
        else:
            head = f"    {define} {m['name']}(self{', ' if params else ''}{params}) -> {returns}:"
        out.append(head)
        return out + (docstring(m["doc"], "        ") or ["        ..."])

    def object(self, o: dict[str, Any]) -> list[str]:
        self.check_members(o["name"], [m["name"] for m in o["methods"]])
        out = ["@final", f"class {o['name']}:"]
        out += docstring(o["doc"], "    ")
        if o["constructor"] is not None:
            params = self.params(o["constructor"]["params"])
            out.append(f"    def __new__(cls{', ' if params else ''}{params}) -> {o['name']}: ...")
        for m in o["methods"]:
            out += self.method(m)
        return out

    def stream(self, s: dict[str, Any]) -> list[str]:
        out = ["@final", f"class {s['name']}:"]
        out += docstring(s["doc"], "    ")
        out.append(f"    def __aiter__(self) -> {s['name']}: ...")
        out.append(f"    def __anext__(self) -> Awaitable[{self.type(s['item'], accepted=False)}]: ...")
        return out

    def error(self, e: dict[str, Any]) -> list[str]:
        return [f"class {e['name']}({e['base']}):"] + (docstring(e["doc"], "    ") or ["    ..."])

    def render(self) -> str:
        s = self.surface
        blocks = [self.enum(e) for e in s["enums"]]
        blocks += [self.record(r) for r in s["records"]]
        blocks += [self.object(o) for o in s["objects"]]
        blocks += [self.stream(st) for st in s["streams"]]
        blocks += [self.error(e) for e in s["errors"]]
        names = [x["name"] for part in ("enums", "records", "objects", "streams", "errors")
                 for x in s[part]]
        head = [
            HEADER.rstrip("\n"),
            "",
            "import builtins",
            "import enum",
            "from collections.abc import Awaitable, Iterator, Sequence",
            "from typing import Any, Literal, final",
            "",
            "__version__: str",
            "",
            "__all__ = [",
            *[f"    {json.dumps(name)}," for name in names],
            "]",
        ]
        text = "\n".join(head)
        for block in blocks:
            text += "\n\n" + "\n".join(block)
        return text + "\n"


def render_stub(surface: dict[str, Any]) -> str:
    """The text of python/ze_sdk/__init__.pyi for `surface`."""
    return Renderer(surface).render()


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--module", help="the _ze_sdk module file (default: the installed one)")
    parser.add_argument("--check", action="store_true", help="exit 1 if the stub is out of date")
    args = parser.parse_args(argv)
    try:
        text = render_stub(load_surface(args.module or installed_module_file()))
    except SurfaceError as error:
        print(f"render_stubs: {error}", file=sys.stderr)
        return 1
    if args.check:
        if not STUB.exists() or STUB.read_text() != text:
            print(f"render_stubs: {STUB} is out of date; run {sys.argv[0]}", file=sys.stderr)
            return 1
        return 0
    STUB.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
