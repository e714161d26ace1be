"""The generated fuzz seeds against the schema dump they come from."""

import pytest

from sim.codec import Schema
from sim.schema import newest_dump
from tools import fuzz_seeds


def test_committed_seeds_are_the_generated_ones():
    # A changed message type changes its seeds; stale ones would quietly stop reaching it.
    dump = newest_dump()
    if dump is None:
        pytest.skip("no schema dump: build the ze_schema_json target")
    stale = fuzz_seeds.stale_seeds(fuzz_seeds.seed_files(Schema.load(dump)))
    assert not stale, "run tools/fuzz_seeds.py to write the seeds again: " + ", ".join(stale)
