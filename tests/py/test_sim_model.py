"""The simulator's account model: repeatable seeded data, id versions, transitions."""

from dataclasses import dataclass

import pytest

from sim.errors import PlatformError
from sim.model import Model
from sim.model.seeded import EPOCH_MS
from sim.model.stateful import Stateful


def test_one_seed_gives_one_account_and_ids_carry_their_time():
    a, b, other = Model.seeded(3), Model.seeded(3), Model.seeded(4)
    assert a.user == b.user and a.regions == b.regions
    assert a.user.id != other.user.id
    ids = [a.user.id] + [r.id for r in a.regions]
    assert len(set(ids)) == len(ids)
    assert all(i.version == 7 and i.variant == "specified in RFC 4122" for i in ids)
    assert all(i.int >> 80 == EPOCH_MS for i in ids)  # the first 48 bits: the creation time
    assert a.ids.v4().version == 4


def test_region_lookup_raises_the_platforms_not_found():
    model = Model.seeded()
    assert model.region("eu-central-1").display_name == "EU Central 1"
    with pytest.raises(PlatformError) as info:
        model.region("mars-1")
    assert info.value.error == {"NotFound": {"resource": "Region", "identifier": "mars-1"}}


@dataclass
class Door(Stateful):
    status: str = "closed"
    TRANSITIONS = {("closed", "open"): "open", ("open", "close"): "closed"}


def test_transitions_move_by_table_and_refuse_the_rest_as_conflicts():
    door = Door()
    assert door.can("open") and not door.can("close")
    assert door.apply("open") == "open" and door.status == "open"
    with pytest.raises(PlatformError) as info:
        door.apply("open")
    assert info.value.error == {"Conflict": {"message": "cannot open door in status open"}}
    assert door.status == "open"
