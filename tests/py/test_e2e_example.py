"""examples/quickstart.py, as scripts/demo runs it, against the simulator."""

import os
import re
import subprocess
import sys
from pathlib import Path

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "quickstart.py"
ID = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"


def test_quickstart_runs_against_the_simulator(platform):
    platform.fault("me", {"kind": "error", "error": {"Unauthorized": {"message": "unknown key"}}},
                   attempt=2)
    env = dict(os.environ, ZE_TOKEN="demo-token", ZE_SERVER=platform.base_url,
               ZE_TLS_CA_FILE=platform.ca_file)
    result = subprocess.run([sys.executable, str(EXAMPLE)], capture_output=True, text=True,
                            timeout=60, env=env)
    assert result.returncode == 0, result.stderr
    out = result.stdout
    assert out.startswith(f"Platform {platform.base_url}, account sim-user <sim-user@example.test>.\n"
                          "Its machines can run in us-west-1, eu-central-1, ap-south-1.\n")
    # The create's progress, as the platform reported it, ends in its terminal frame.
    kinds = re.findall(r"^  (\w+) ", out.split('Creating a machine named "quickstart":\n')[1], re.M)
    assert kinds[:3] == ["resolving_image", "allocating_vm", "starting_vm"] and kinds[-1] == "finished"
    made = re.search(rf"^Machine quickstart \(({ID})\) is running in us-west-1; its guest has finished "
                     r"booting\.$", out, re.M)
    assert made, out
    assert ("  | hello from inside the machine\n  | counting: 1 2 3\n  ! a warning\n"
            "The command exited with 0.\n") in out
    assert "Wrote 26 bytes to /srv/note.txt and read them back: 'written by the quickstart\\n'\n" in out
    assert re.search(rf"^Took snapshot {ID}; its capture is ready\.$", out, re.M), out
    assert out.endswith("Deleted machine quickstart.\n\nA key the platform does not know is refused: "
                        "Unauthorized: the credential resolved to no account\n")

    # It left nothing behind, and ran what it says: the command in that machine, the file there.
    assert {m["name"] for m in platform.model()["machines"]} == {"web", "db"}
    machine_id = made.group(1)
    assert [e["request"]["vm_id"] for e in platform.log("vm.delete")] == [machine_id]
    (run,) = platform.log("exec")
    assert run["request"]["vm_id"] == machine_id and run["endpoint"] == "agent"
    (snapshot,) = platform.log("vm.snapshot")
    assert snapshot["request"]["vm_id"] == machine_id
