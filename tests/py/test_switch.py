"""Switching a machine to a flake configuration against the simulator: the call and its
stream end to end (upload, frames, terminal), the lazy start and the drop, one real re-issue,
the refusals raised before anything is uploaded, and the record."""

import asyncio
import gc
import os
import subprocess

import pytest
from conftest import calls_of, noted, quiesce

import _ze_sdk as z
from _ze_sdk import CommandFailed, InvalidArgument

TOP = ".config.system.build.toplevel"


def slots(entry):
    return entry["slots"]["count"], entry["slots"]["present"]


def machine_id(sim, name):
    return next(m["id"] for m in sim.model()["machines"] if m["name"] == name)


@pytest.fixture
def tree(tmp_path):
    """A small flake outside any work tree."""
    src = tmp_path / "infra"
    (src / "hosts").mkdir(parents=True)
    (src / "flake.nix").write_text("{ outputs = _: { }; }\n")
    (src / "hosts" / "web.nix").write_text("{ }\n")
    (src / "empty").write_text("")
    return src


@pytest.fixture
def web(client, platform):
    return client.machines().connect(machine_id(platform, "web"))


async def test_switch_uploads_then_switches(web, platform, tree):
    system = await web.switch(str(tree), configuration="web")
    assert system.startswith("/nix/store/") and system.endswith("-nixos-system-web")
    # A configuration given: no lookup of the name, only the switch's own resolve.
    assert len(calls_of(platform, "vm.get")) == 1
    (ingest,) = calls_of(platform, "ingest")
    assert ingest["request"] == {"region": "us-west-1"}
    assert [(f["kind"], f.get("path")) for f in ingest["notes"]["frames"]] == [
        ("File", "empty"), ("File", "flake.nix"), ("Chunks", None), ("File", "hosts/web.nix"), ("Chunks", None),
        ("End", None)]
    (switched,) = calls_of(platform, "vm.switch")
    assert switched["request"]["installable"] == ".#nixosConfigurations.web" + TOP
    # Not a git work tree: no provenance, five slots.
    assert slots(switched)[0] == 5
    assert switched["notes"]["workdir"] == "."
    files = platform.control({"cmd": "store", "region": "us-west-1"})["store"]["sources"]
    (stored,) = files.values()
    assert [f["path"] for f in stored["files"]] == ["empty", "flake.nix", "hosts/web.nix"]


async def test_the_machine_name_is_the_default_configuration(web, platform, tree):
    system = await web.switch(str(tree), workdir="./", override_inputs={"nixpkgs": "vendor/nixpkgs"})
    assert system.endswith("-nixos-system-web")
    # One lookup for the name, one for the switch.
    assert len(calls_of(platform, "vm.get")) == 2
    (switched,) = calls_of(platform, "vm.switch")
    assert switched["request"]["installable"] == ".#nixosConfigurations.web" + TOP
    assert switched["notes"]["workdir"] == "./"
    assert [o["name"] for o in switched["request"]["override_inputs"]] == ["nixpkgs"]


async def test_a_git_tree_carries_its_provenance(web, platform, tree):
    env = {**os.environ, "GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@t", "GIT_COMMITTER_NAME": "t",
           "GIT_COMMITTER_EMAIL": "t@t", "GIT_COMMITTER_DATE": "@1700000123 +0000",
           "GIT_AUTHOR_DATE": "@1700000000 +0000", "HOME": str(tree.parent)}
    for cmd in (["git", "init", "-q", "-b", "main"], ["git", "add", "-A"], ["git", "commit", "-qm", "x"]):
        subprocess.run(cmd, cwd=tree, env=env, check=True)
    (tree / "untracked-and-listed").write_text("x")
    await web.switch(str(tree), "web")
    (switched,) = calls_of(platform, "vm.switch")
    assert slots(switched)[0] == 6
    provenance = switched["request"]["provenance"]
    assert provenance["committer_date"] == 1700000123 and provenance["dirty"] is True
    assert len(provenance["rev"]) == 40


async def test_switch_stream_frames_in_order(web, platform, tree):
    stream = await web.switch_stream(str(tree), configuration="web")
    assert type(stream).__name__ == "MachineSwitchStreamStream"
    frames = [frame async for frame in stream]
    kinds = [f.kind for f in frames]
    assert kinds[0] == "uploading_source"
    uploaded = kinds.index("uploaded_source")
    assert set(kinds[1:uploaded]) == {"source_progress"}
    assert kinds[uploaded + 1:] == ["phase", "phase", "output", "graph", "phase", "phase", "phase", "finished"]
    last_progress = frames[uploaded - 1]
    assert last_progress.message == ("uploading source: 3 of 3 files processed in 2 round trips, "
                                     "26 of 26 bytes processed, 26 uploaded")
    phases = [f.phase for f in frames if f.kind == "phase"]
    assert phases == ["ensuring_nix_daemon", "materializing", "unknown", "building", "activating"]
    output = frames[kinds.index("output")]
    assert (output.stdout, output.stderr, output.message) == ("out", "building \ufffd\n", "build output")
    assert all(f.phase is None for f in frames if f.kind != "phase")
    terminal = frames[-1]
    assert terminal.finished and terminal.error is None
    assert terminal.message == "activated " + terminal.system
    assert [f.finished for f in frames].count(True) == 1
    with pytest.raises(StopAsyncIteration):
        await stream.__anext__()


async def test_a_failed_switch_is_the_terminal_frame(web, platform, tree):
    platform.fault("vm.switch", {"kind": "error", "error": {"InvalidRequest": {"message": "bad flake"}}})
    stream = await web.switch_stream(str(tree), configuration="web")
    frames = [frame async for frame in stream]
    terminal = frames[-1]
    assert terminal.kind == "finished" and terminal.finished and terminal.system is None
    assert terminal.message == terminal.error == "invalid request: bad flake [InvalidRequest]"
    assert [f.finished for f in frames].count(True) == 1
    with pytest.raises(InvalidArgument, match=r"^invalid request: bad flake \[InvalidRequest\]$"):
        await web.switch(str(tree), configuration="web")
    # A refusal is not issued again.
    assert len(calls_of(platform, "vm.switch")) == 2


async def test_nothing_runs_before_the_first_frame(web, platform, tree):
    stream = await web.switch_stream(str(tree), configuration="web")
    quiesce(platform)
    assert calls_of(platform, "ingest") == []
    del stream
    gc.collect()
    quiesce(platform)
    assert calls_of(platform, "ingest") == [] and calls_of(platform, "vm.switch") == []


async def test_dropping_the_stream_cancels_a_held_switch(web, platform, tree):
    platform.fault("vm.switch", {"kind": "hold"})
    stream = await web.switch_stream(str(tree), configuration="web")
    async for frame in stream:
        if frame.kind == "phase":
            break
    del stream
    gc.collect()
    # The held stream is given up at once: the platform sees the client stop reading it.
    held = await noted(platform, "vm.switch", "client_stopped")
    assert held["notes"]["client_stopped"] is True
    quiesce(platform)
    # One attempt, never re-issued, and no second upload.
    assert len(calls_of(platform, "vm.switch")) == 1 and len(calls_of(platform, "ingest")) == 1


async def test_dropping_the_stream_mid_upload_resets_the_upload(web, platform, tree):
    platform.fault("ingest", {"kind": "presence_stop", "after": 0, "then": "hold"})
    stream = await web.switch_stream(str(tree), configuration="web")
    assert (await stream.__anext__()).kind == "uploading_source"
    # Once the store holds the first offer unanswered, the stream goes.
    deadline = asyncio.get_running_loop().time() + 10

    async def ingest_noted(key):
        while not any(e["notes"].get(key) for e in calls_of(platform, "ingest")):
            assert asyncio.get_running_loop().time() < deadline, f"no ingest noted {key}"
            await asyncio.sleep(0.05)

    await ingest_noted("batches")
    del stream
    gc.collect()
    await ingest_noted("client_reset")
    assert "finished" not in calls_of(platform, "ingest")[0]["notes"]
    assert calls_of(platform, "vm.switch") == []


async def test_an_upload_whose_end_waited_behind_a_stall_completes_once_the_store_takes_it(web, platform, tree):
    """The store takes nothing past its window while the upload writes its end behind the held
    bytes, then takes the rest: the upload was never given up, so nothing resets it, and the
    switch goes through once."""
    platform.stall("ingest")
    # Past the window, within what the stream takes beside it; the last file, so that every
    # announcement is answered and the end is written while the store still takes nothing.
    (tree / "payload").write_bytes(os.urandom(3 << 19))
    switching = asyncio.ensure_future(web.switch(str(tree), configuration="web"))
    try:
        stalled = await noted(platform, "ingest", "stalled")
        await asyncio.sleep(0.2)  # the end is written by now
        platform.credit(stalled, stalled=False)
        system = await asyncio.wait_for(switching, 20)
    finally:
        switching.cancel()
    assert system.endswith("-nixos-system-web")
    (ingest,) = calls_of(platform, "ingest")
    assert ingest["notes"].get("finished") and "client_reset" not in ingest["notes"], ingest["notes"]
    assert len(calls_of(platform, "vm.switch")) == 1


async def test_a_dropped_switch_stream_is_issued_again(web, platform, tree):
    platform.fault("vm.switch", {"kind": "reset", "code": 0}, attempt=1)
    frames = [frame async for frame in await web.switch_stream(str(tree), configuration="web")]
    notices = [f.stderr for f in frames if f.kind == "output" and "re-issuing" in f.stderr]
    assert len(notices) == 1
    assert notices[0].startswith("\nze: switch stream lost (") and notices[0].endswith(
        "); re-issuing the switch (attempt 2 of 5); finished build steps are reused from the VM's nix store\n")
    assert frames[-1].system is not None
    assert len(calls_of(platform, "vm.switch")) == 2 and len(calls_of(platform, "ingest")) == 1


@pytest.mark.parametrize("kwargs, error, message", [
    ({"configuration": ""}, InvalidArgument,
     'configuration "" names no NixOS configuration; pass a name such as "web" or a flake reference ending in "#web"'),
    ({"configuration": "github:owner/repo"}, InvalidArgument, "names no NixOS configuration"),
    ({"configuration": "web", "workdir": "../x"}, CommandFailed,
     "source workdir must be a non-empty relative path below the source root"),
    ({"configuration": "web", "workdir": "/abs"}, CommandFailed, "source workdir must be"),
    ({"configuration": "web\0"}, CommandFailed, "installable must be non-empty"),
    ({"configuration": "web", "override_inputs": {"bad name": "x"}}, CommandFailed,
     "override input name is invalid: bad name"),
    ({"configuration": "web", "override_inputs": {"nixpkgs": "../x"}}, CommandFailed,
     "override input path must be a non-empty relative path below the source root"),
])
async def test_refusals_before_any_upload(web, platform, tree, kwargs, error, message):
    with pytest.raises(error) as caught:
        await web.switch(str(tree), **kwargs)
    assert message in str(caught.value)
    if error is InvalidArgument:
        # The binding's own refusal: no code name behind it.
        assert not str(caught.value).endswith("]")
        # A configuration is judged before any call.
        assert calls_of(platform, "vm.get") == []
        with pytest.raises(error):
            await web.switch_stream(str(tree), **kwargs)
    assert calls_of(platform, "ingest") == []


async def test_local_source_errors(web, platform, tree):
    with pytest.raises(CommandFailed, match="source path must be a directory"):
        await web.switch(str(tree / "flake.nix"), configuration="web")
    with pytest.raises(z.Internal):
        await web.switch(str(tree / "missing"), configuration="web")
    stream = await web.switch_stream(str(tree / "missing"), configuration="web")
    frames = [f async for f in stream]
    assert [f.kind for f in frames] == ["finished"] and frames[0].error
    assert calls_of(platform, "ingest") == []


async def test_machines_without_name_or_region(web, platform, tree):
    platform.model(machine="web", set={"name": ""})
    with pytest.raises(InvalidArgument) as caught:
        await web.switch(str(tree))
    assert str(caught.value) == f"machine {web.id()} has no name to choose its configuration by; pass configuration"
    platform.reset()
    platform.model(machine="web", set={"region": None})
    with pytest.raises(CommandFailed, match=f"VM {web.id()} has no region"):
        await web.switch(str(tree), configuration="web")
    assert calls_of(platform, "ingest") == []


async def test_argument_types(web, tree):
    for kwargs, name in [({"source": b"/x"}, "source"), ({"source": "x", "configuration": 1}, "configuration"),
                         ({"source": "x", "override_inputs": os.environ}, "override_inputs"),
                         ({"source": "x", "override_inputs": {"a": 1}}, "override_inputs"),
                         ({"source": "x", "override_inputs": [("a", "b")]}, "override_inputs")]:
        for method in (web.switch, web.switch_stream):
            with pytest.raises(TypeError, match=f"^argument '{name}': "):
                method(**kwargs)
