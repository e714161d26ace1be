"""The surface description the module file carries, against the live module; the package's
typing stub rendered from it; and a type checker over the examples with that stub."""

from __future__ import annotations

import asyncio
import importlib.util
import os
import subprocess
import sys
import textwrap
from pathlib import Path
from typing import Any

import pytest

import _ze_sdk
import ze_sdk

ROOT = Path(__file__).resolve().parents[2]


def load_renderer():
    spec = importlib.util.spec_from_file_location(
        "render_stubs", ROOT / "tools" / "api_surface" / "render_stubs.py"
    )
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


render_stubs = load_renderer()


@pytest.fixture(scope="module")
def surface() -> dict[str, Any]:
    return render_stubs.load_surface(_ze_sdk.__file__)


def text_signature(params: list[dict[str, Any]], receiver: str | None) -> str:
    parts = [receiver] if receiver else []
    for p in params:
        parts.append(f"{p['name']}={p['default']}" if "default" in p else p["name"])
    return f"({', '.join(parts)})"


def record_signature(fields: list[dict[str, Any]]) -> str:
    optional = [f["type"]["kind"] == "optional" for f in fields]
    required = max((i + 1 for i, o in enumerate(optional) if not o), default=0)
    parts = [f["name"] + ("=None" if i >= required else "") for i, f in enumerate(fields)]
    return f"({'*, ' if required == 0 else ''}{', '.join(parts)})"


def own_methods(cls: type) -> dict[str, Any]:
    """The methods a native class defines itself (not those it inherits from object)."""
    return {
        name: member for name, member in vars(cls).items()
        if type(member).__name__ in ("method_descriptor", "staticmethod")
    }


def test_section_lists_the_module_in_registration_order(surface):
    assert surface["format_version"] == 0
    assert surface["module"] == {
        "name": "_ze_sdk", "doc": _ze_sdk.__doc__, "version": _ze_sdk.__version__,
    }
    names = [x["name"] for part in ("enums", "records", "objects", "streams", "errors")
             for x in surface[part]]
    assert names + ["__version__"] == _ze_sdk.__all__


def test_enums_match_the_live_classes(surface):
    for e in surface["enums"]:
        cls = getattr(_ze_sdk, e["name"])
        assert e["doc"] == cls.__doc__
        assert [(v["python_name"], v["value"]) for v in e["variants"]] == [
            (m.name, m.value) for m in cls
        ]


def test_records_match_the_live_classes(surface):
    for r in surface["records"]:
        cls = getattr(_ze_sdk, r["name"])
        assert r["doc"] == cls.__doc__, r["name"]
        assert record_signature(r["fields"]) == cls.__text_signature__, r["name"]
        getters = [n for n, m in vars(cls).items() if type(m).__name__ == "getset_descriptor"]
        assert [f["name"] for f in r["fields"]] == getters, r["name"]
        for f in r["fields"]:
            assert f["doc"] == getattr(cls, f["name"]).__doc__, (r["name"], f["name"])


def test_objects_match_the_live_classes(surface):
    for o in surface["objects"]:
        cls = getattr(_ze_sdk, o["name"])
        assert o["doc"] == cls.__doc__, o["name"]
        if o["constructor"] is None:
            with pytest.raises(TypeError):
                cls()
        else:
            assert o["constructor"]["doc"] == cls.__doc__
            assert text_signature(o["constructor"]["params"], None) == cls.__text_signature__
        live = own_methods(cls)
        assert [m["name"] for m in o["methods"]] == list(live), o["name"]
        for m in o["methods"]:
            member = live[m["name"]]
            where = f"{o['name']}.{m['name']}"
            assert isinstance(member, staticmethod) == (m["kind"] == "static"), where
            function = getattr(cls, m["name"])
            assert m["doc"] == function.__doc__, where
            receiver = None if m["kind"] == "static" else "$self"
            assert text_signature(m["params"], receiver) == function.__text_signature__, where


def test_streams_and_errors_match_the_live_classes(surface):
    for s in surface["streams"]:
        cls = getattr(_ze_sdk, s["name"])
        assert s["doc"] == cls.__doc__
        assert hasattr(cls, "__anext__") and hasattr(cls, "__aiter__")
    for e in surface["errors"]:
        cls = getattr(_ze_sdk, e["name"])
        assert e["doc"] == cls.__doc__
        assert cls.__bases__[0].__name__ == e["base"]
        assert issubclass(cls, _ze_sdk.ZeError)


# --- what a call returns, probed without any I/O ---
#
# An asynchronous method needs the caller's running event loop for its awaitable; called
# outside one it raises asyncio's RuntimeError before it starts anything. A synchronous
# method returns its value (or raises a ZeError for a refused argument).


def sample(t: dict[str, Any], records: dict[str, Any]) -> Any:
    """A value the module accepts for an argument of type `t`."""
    kind = t["kind"]
    if kind == "record":
        fields = records[t["name"]]["fields"]
        return getattr(_ze_sdk, t["name"])(
            **{f["name"]: sample(f["type"], records) for f in fields}
        )
    if kind == "enum":
        return next(iter(getattr(_ze_sdk, t["name"]))).value
    values = {
        "str": "x", "int": 1, "float": 1.0, "bool": False, "bytes": b"", "none": None,
        "any": None, "optional": None, "list": [], "map": {},
    }
    return values[kind]


def conforms(value: Any, t: dict[str, Any]) -> bool:
    kind = t["kind"]
    if kind == "optional":
        return value is None or conforms(value, t["item"])
    if kind in ("record", "object", "stream", "enum"):
        return isinstance(value, getattr(_ze_sdk, t["name"]))
    if kind == "list":
        return isinstance(value, list) and all(conforms(v, t["item"]) for v in value)
    return isinstance(value, {"str": str, "int": int, "float": float, "bool": bool,
                              "bytes": bytes, "none": type(None)}[kind])


def call_outside_a_loop(function, args) -> tuple[bool, Any]:
    """(asynchronous, the synchronous result or None)."""
    try:
        return False, function(*args)
    except _ze_sdk.ZeError:
        return False, None
    except RuntimeError as error:
        assert "no running event loop" in str(error), error
        return True, None


def test_async_flags_and_results_match_calls(surface, monkeypatch):
    # The static methods build a client from the environment: one that reaches nothing.
    monkeypatch.setenv("ZE_TOKEN", "ze_key_probe")
    monkeypatch.setenv("ZE_SERVER", "https://127.0.0.1:9")
    records = {r["name"]: r for r in surface["records"]}
    objects = {o["name"]: o for o in surface["objects"]}
    client = _ze_sdk.Client(token="ze_key_probe", base_url="https://127.0.0.1:9")
    machine = client.machines().connect("01890a5d-ac96-774b-bcce-b302099a8057")
    instances = {"Client": client, "Machine": machine, "MachineSecrets": machine.secrets()}
    for name in objects:
        getter = name[0].lower() + name[1:]
        if hasattr(_ze_sdk.Client, getter):
            instances[name] = getattr(client, getter)()
    instances["Migrations"] = client.machines().migrations()

    # Every class but the guest sessions, which only a running machine hands out.
    assert set(objects) - set(instances) == {"ShellSession", "ByteStream", "UdpForward", "PortForward"}

    for name, instance in instances.items():
        for m in objects[name]["methods"]:
            where = f"{name}.{m['name']}"
            args = [sample(p["type"], records) for p in m["params"] if "default" not in p]
            asynchronous, result = call_outside_a_loop(getattr(instance, m["name"]), args)
            assert asynchronous == m["async"], where
            if not asynchronous and result is not None:
                assert conforms(result, m["returns"]), where

    async def close() -> None:
        await machine.close()  # a connected handle owns nothing: no call is made

    asyncio.run(close())


# --- the typing stub ---


def test_committed_stub_is_the_one_the_section_renders(surface):
    assert render_stubs.render_stub(surface) == render_stubs.STUB.read_text(), (
        "python/ze_sdk/__init__.pyi is out of date: run tools/api_surface/render_stubs.py"
    )


def test_installed_package_carries_the_stub():
    package = Path(ze_sdk.__file__).parent
    assert (package / "py.typed").is_file()
    assert (package / "__init__.pyi").read_text() == render_stubs.STUB.read_text()


def mypy_cache() -> Path:
    build = Path(os.environ.get("ZE_BUILD_DIR", ROOT / "build" / "test"))
    return (build if build.is_absolute() else ROOT / build) / "mypy_cache"


def test_stub_agrees_with_the_runtime(tmp_path):
    # Every name, signature and static method of the stub against the imported package.
    pytest.importorskip("mypy", reason="scripts/bootstrap installs mypy")
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "ze_sdk"], capture_output=True, text=True,
        cwd=tmp_path, env=dict(os.environ, MYPY_CACHE_DIR=str(mypy_cache())), timeout=300,
    )
    assert result.returncode == 0, result.stdout + result.stderr


MISUSES = textwrap.dedent(
    """\
    import contextlib

    import ze_sdk

    async def misuse(client: ze_sdk.Client) -> None:
        regions = await client.regions().list()
        regions[0].slugg  # E: no attribute
        await client.keys().list(include_revoked="yes")  # E: argument type
        client.base_url() + 1  # E: operator
        await client.base_url()  # E: not awaitable
        machine = await client.machines().create(ze_sdk.CreateMachineOptions(name=3))  # E: arg
        async with machine:
            status: ze_sdk.MachineStatus = (await machine.info()).status
            async for chunk in await machine.exec_stream(["ls"]):
                chunk.stdout.decode()
                chunk.stdout.upper(1)  # E: argument type

    async def stacked(machine: ze_sdk.Machine, port: int) -> None:
        # Every resource class is an async context manager to a type checker too.
        async with contextlib.AsyncExitStack() as stack:
            entered: ze_sdk.Machine = await stack.enter_async_context(machine)
            shell = await stack.enter_async_context(await entered.open_shell())
            await stack.enter_async_context(await entered.connect_port(port))
            udp = await stack.enter_async_context(await entered.connect_udp_port(port))
            forward = await stack.enter_async_context(await entered.forward_port(port))
            shell.id() + forward.local_port()
            await udp.send(b"x")
            await udp.send([0, 255])  # bytes may come as a sequence of byte values
            ze_sdk.ExecChunk(bytearray(b"out"), [1])
            ze_sdk.ExecChunk("out", b"")  # E: arg
            entered.id().upper()
            entered.id() + 1  # E: operator
    """
)


def test_type_checker_accepts_the_examples_and_catches_misuse(tmp_path):
    pytest.importorskip("mypy", reason="scripts/bootstrap installs mypy")
    misuse = tmp_path / "misuse.py"
    misuse.write_text(MISUSES)
    examples = sorted(str(p) for p in (ROOT / "examples").glob("*.py"))
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--show-error-codes",
         "--cache-dir", str(mypy_cache()), *examples, str(misuse)],
        capture_output=True, text=True, cwd=tmp_path, timeout=300,
    )
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert not [e for e in errors if "misuse.py" not in e], result.stdout + result.stderr
    flagged = sorted({int(e.split(":")[1]) for e in errors if "misuse.py" in e})
    expected = [n for n, line in enumerate(MISUSES.splitlines(), 1) if "# E:" in line]
    assert flagged == expected, result.stdout + result.stderr
