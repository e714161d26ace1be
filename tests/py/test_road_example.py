"""examples/quickstart.py, as scripts/demo runs it, against the simulator."""

import os
import subprocess
import sys
from pathlib import Path

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "quickstart.py"


def test_quickstart_runs_against_the_simulator(road):
    road.fault("me", {"kind": "error", "error": {"Unauthorized": {"message": "unknown key"}}},
               attempt=2)
    env = dict(os.environ, ZE_TOKEN="demo-token", ZE_SERVER=road.base_url,
               ZE_TLS_CA_FILE=road.ca_file)
    result = subprocess.run([sys.executable, str(EXAMPLE)], capture_output=True, text=True,
                            timeout=60, env=env)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == f"platform: {road.base_url}"
    assert lines[1].startswith("account:  sim-user <sim-user@example.test>, id ")
    assert [line.split()[0] for line in lines[3:6]] == ["us-west-1", "eu-central-1", "ap-south-1"]
    assert lines[-1] == "a key of nobody's: Unauthorized: the credential resolved to no account"
