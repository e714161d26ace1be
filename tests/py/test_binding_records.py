"""The record protocol, on the Region and Me records, and the argument conversion rules every
record constructor and method shares."""

import sys
import threading
import weakref

import pytest

from _ze_sdk import (
    ApiKey, Client, ExecChunk, GroupChanges, LocalEndpoint, MachineInfo, MachineMetrics, MachineReadiness,
    MachineStatus, Me, PreviewDetail, Region, RuntimeStatus, Scope, ShellInfo, SnapshotRef, StartupInfo,
)

REGION = ("00000000-0000-4000-8000-000000000001", "us-west-1", "US West", "active")
U = "00000000-0000-4000-8000-00000000000a"


@pytest.fixture
def region():
    return Region(*REGION)


def test_positional_and_keyword_construction_agree(region):
    by_keyword = Region(id=REGION[0], slug=REGION[1], display_name=REGION[2], status=REGION[3])
    assert region.to_dict() == by_keyword.to_dict()
    assert region.keys() == ["id", "slug", "display_name", "status"]
    assert region.values() == list(REGION)
    assert region.items() == list(zip(region.keys(), REGION))
    assert list(region.to_dict()) == region.keys()
    assert len(region) == 4
    assert list(region) == region.keys()
    assert [region.id, region.slug, region.display_name, region.status] == list(REGION)


def test_text_form(region):
    expected = (
        "Region(id='00000000-0000-4000-8000-000000000001', slug='us-west-1', "
        "display_name='US West', status='active')"
    )
    assert repr(region) == str(region) == expected
    assert repr(Me(U, "name")) == f"Me(id='{U}', username='name', email=None)"
    assert repr(Me(U, "it's", "a@b")) == f"Me(id='{U}', username=\"it's\", email='a@b')"


def test_optional_trailing_field():
    me = Me(U, "name")
    assert me.email is None
    assert me.get("email", 7) is None  # a field, even absent, is never the default
    assert me["email"] is None
    assert me.values() == [U, "name", None]
    assert me.to_dict() == {"id": U, "username": "name", "email": None}
    assert "email" in me and len(me) == 3
    assert Me(U, "name", None).email is None
    assert Me(U, "name", email="a@b").email == "a@b"


def test_lookup(region):
    assert region.get("nope") is None
    assert region.get("nope", 7) == 7
    assert region.get(key="slug") == "us-west-1"
    assert region.get("slug", default=7) == "us-west-1"
    assert region.get("Slug") is None and region.get("slug ") is None
    assert region["status"] == "active"
    assert MachineStatus.RUNNING not in region  # a str subclass is looked up by its text
    assert "id" in region and "nope" not in region
    with pytest.raises(KeyError) as info:
        region["nope"]
    assert info.value.args == ("nope",)


KEY_ERRORS = [
    (lambda r: r.get(5), "argument 'key': 'int' object is not an instance of 'str'"),
    (lambda r: r.get(None), "argument 'key': 'None' is not an instance of 'str'"),
    (lambda r: r[5], "argument 'key': 'int' object is not an instance of 'str'"),
    (lambda r: r[0], "argument 'key': 'int' object is not an instance of 'str'"),
    (lambda r: 5 in r, "argument 'key': 'int' object is not an instance of 'str'"),
    (lambda r: b"id" in r, "argument 'key': 'bytes' object is not an instance of 'str'"),
]


@pytest.mark.parametrize("op,message", KEY_ERRORS)
def test_keys_must_be_text(region, op, message):
    with pytest.raises(TypeError) as info:
        op(region)
    assert str(info.value) == message


MATCHING_ERRORS = [
    (lambda: Region(*REGION, "x"), "Region.__new__() takes 4 positional arguments but 5 were given"),
    (lambda: Me("a", "b", "c", "d"), "Me.__new__() takes from 2 to 3 positional arguments but 4 were given"),
    (lambda: Me(), "Me.__new__() missing 2 required positional arguments: 'id' and 'username'"),
    (lambda: Me(U), "Me.__new__() missing 1 required positional argument: 'username'"),
    (lambda: Region("a"), "Region.__new__() missing 3 required positional arguments: 'slug', 'display_name', and 'status'"),
    (lambda: Region(*REGION, id="x"), "Region.__new__() got multiple values for argument 'id'"),
    # Keywords are looked at before missing arguments are reported.
    (lambda: Region(ids="x"), "Region.__new__() got an unexpected keyword argument 'ids'"),
    (lambda: Me(U, "n", **{"emaіl": "x"}), "Me.__new__() got an unexpected keyword argument 'emaіl'"),
    (lambda: Region(*REGION).get(), "Region.get() missing 1 required positional argument: 'key'"),
    (lambda: Region(*REGION).get("id", key="id"), "Region.get() got multiple values for argument 'key'"),
    (lambda: Region(*REGION).get(nope=1), "Region.get() got an unexpected keyword argument 'nope'"),
    (lambda: Region(*REGION).get(1, 2, 3), "Region.get() takes from 1 to 2 positional arguments but 3 were given"),
]


@pytest.mark.parametrize("call,message", MATCHING_ERRORS)
def test_argument_matching_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


CONVERSION_ERRORS = [
    (lambda: Region(5, "s", "d", "a"), TypeError, "argument 'id': 'int' object is not an instance of 'str'"),
    (lambda: Region(None, "s", "d", "a"), TypeError, "argument 'id': 'None' is not an instance of 'str'"),
    # The first failing parameter in declaration order is the one reported.
    (lambda: Region(REGION[0], 1, 2, 3), TypeError, "argument 'slug': 'int' object is not an instance of 'str'"),
    (lambda: Me(U, "n", 5), TypeError, "argument 'email': 'int' object is not an instance of 'str'"),
    (lambda: Me(U, ["n"]), TypeError, "argument 'username': 'list' object is not an instance of 'str'"),
]




# A constructor checks types only: a record holds what it was given, even
# text that no platform reply would carry.
KEPT_TEXTS = [
    (lambda: Me("u", "name"), {"id": "u", "username": "name", "email": None}),
    (lambda: Me("{00000000-0000-4000-8000-00000000000A}", "n"),
     {"id": "{00000000-0000-4000-8000-00000000000A}", "username": "n", "email": None}),
    (lambda: Region("not-a-uuid", "Bad Slug!", "d", "s"),
     {"id": "not-a-uuid", "slug": "Bad Slug!", "display_name": "d", "status": "s"}),
    (lambda: Region("", "", "", ""), {"id": "", "slug": "", "display_name": "", "status": ""}),
    (lambda: LocalEndpoint("vm_web", "not an address", "999.1.1.1"),
     {"machine_id": "vm_web", "ipv6": "not an address", "ipv4": "999.1.1.1"}),
    (lambda: StartupInfo("warp_drive", -1),
     {"mode": "warp_drive", "total_ms": -1, **dict.fromkeys(
         "rootfs_prepare_ms boot_ms golden_template_ms create_tap_ms spawn_vmm_ms vsock_wait_ms "
         "guest_ready_ms".split())}),
    (lambda: MachineMetrics("m", 800.0, -1, 0, 1e9, 0, 0, 0, 0, 0, 0),
     {"machine_id": "m", "cpu_percent": 800.0, "memory_bytes": -1, "memory_limit_bytes": 0, "memory_percent": 1e9,
      "io_read_bytes": 0, "io_write_bytes": 0, "network_rx_bytes": 0, "network_tx_bytes": 0, "uptime_secs": 0,
      "collected_at": 0}),
    (lambda: RuntimeStatus(False, "gone fishing", "levitating", -5, None, None, "meh", ["no colon"]),
     {"present": False, "absence_reason": "gone fishing", "state": "levitating", "memory_mib": -5,
      "guest_rpc_transport_ready": None, "virtio_mem_transport_ready": None, "health": "meh",
      "issues": ["no colon"]}),
    (lambda: MachineReadiness("not_requested", "yesterday", 5, "?"),
     {"state": "not_requested", "ready_at": "yesterday", "waited_ms": 5, "detail": "?"}),
]


@pytest.mark.parametrize("make,fields", KEPT_TEXTS)
def test_constructors_keep_any_text(make, fields):
    record = make()
    assert record.to_dict() == fields
    assert [getattr(record, name) for name in fields] == list(fields.values())


def test_a_machine_record_keeps_any_id_and_its_snapshot_reference_too():
    odd = MachineInfo("web", "", "", "failed", "", None, 0, 0, "Not A Slug!", False, False, "", 0)
    ref = SnapshotRef("not-a-snapshot-id", odd)
    assert (ref.snapshot_id, ref.machine.id, ref.machine.region) == ("not-a-snapshot-id", "web", "Not A Slug!")


@pytest.mark.parametrize("call,error,message", CONVERSION_ERRORS)
def test_argument_conversion_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error
    assert str(info.value) == message
    # A renamed TypeError stands in for the conversion's own error: it keeps
    # that error's cause (none here), not the error itself.
    assert info.value.__cause__ is None


def test_a_renamed_type_error_keeps_the_cause_of_the_error_it_replaces():
    inner = KeyError("inner")

    class Index:
        def __index__(self):
            raise TypeError("no index here") from inner

    with pytest.raises(TypeError) as info:
        ShellInfo(Index(), [], False, False)
    assert str(info.value) == "argument 'id': no index here"
    assert info.value.__cause__ is inner


# A record passes for a sequence (it has an item slot) and iterates as its
# field names, which would pass for a list of text. Where a list or bytes
# are expected it is refused instead, with the list rule's error.
RECORD_FOR_A_LIST = [
    (lambda m, r: Scope("resource", r), "actions"),
    (lambda m, r: GroupChanges(r, []), "added"),
    (lambda m, r: RuntimeStatus(True, None, None, None, None, None, None, r), "issues"),
    (lambda m, r: ExecChunk(r, b""), "stdout"),
    (lambda m, r: PreviewDetail("i", "t", "s", 0, r), "services"),
    (lambda m, r: m.exec(r), "command"),
    (lambda m, r: m.write_all_bytes("/f", r), "contents"),
]


@pytest.mark.parametrize("call,parameter", RECORD_FOR_A_LIST)
async def test_a_record_never_stands_for_a_list(clean_env, call, parameter):
    machine = Client(token="t", base_url="https://example.invalid").machines().connect(U)
    try:
        for record in (Region(*REGION), Scope("a", ["b"])):
            with pytest.raises(TypeError) as info:
                call(machine, record)
            name = type(record).__name__
            expected = f"argument '{parameter}': '{name}' object is not an instance of 'Sequence'"
            assert str(info.value) == expected
    finally:
        await machine.close()


def test_unencodable_text_raises_the_interpreters_error_without_a_prefix():
    with pytest.raises(UnicodeEncodeError) as info:
        Me(U, "\ud800")
    assert "argument" not in str(info.value)


def test_str_subclasses_are_stored_as_text():
    class Name(str):
        pass

    me = Me(Name(U), MachineStatus.RUNNING)
    assert type(me.id) is str and me.id == U
    assert type(me.username) is str and me.username == "running"


def test_records_are_frozen_values(region):
    with pytest.raises(AttributeError):
        region.slug = "x"
    with pytest.raises(AttributeError):
        del region.slug
    with pytest.raises(AttributeError):
        region.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(region)
    with pytest.raises(TypeError):

        class Sub(Region):
            pass

    assert region.slug == "us-west-1"


def test_identity_equality_and_hash(region):
    twin = Region(*REGION)
    assert region == region and region != twin
    assert hash(region) == object.__hash__(region)
    assert bool(region)


def test_reads_are_new_objects(region):
    items = region.items()
    items.append("x")
    assert len(region.items()) == 4
    d = region.to_dict()
    d["id"] = "changed"
    assert region.id == REGION[0]


def test_no_argument_methods_refuse_arguments(region):
    for name in ("keys", "items", "values", "to_dict"):
        with pytest.raises(TypeError):
            getattr(region, name)(1)


def test_class_documentation():
    assert Region.__module__ == "builtins"
    assert Region.__name__ == Region.__qualname__ == "Region"
    assert Region.__text_signature__ == "(id, slug, display_name, status)"
    assert Region.__doc__ == "A region a machine can be placed in."
    assert Me.__text_signature__ == "(id, username, email=None)"
    assert Me.__doc__ == "The authenticated account."
    assert Me.email.__doc__ == "Contact address, if the account has one."
    assert Region.id.__doc__ == "Stable id. Opaque: pass it back, never parse it."
    assert Region.get.__text_signature__ == "($self, key, default=None)"
    assert Region.to_dict.__doc__.startswith("Shallow dict of this record's fields")
    assert Region.keys.__doc__ == "The field names, in declaration order."


def test_concurrent_reads_see_the_same_values_and_share_nothing():
    # Every read builds its objects anew, enum members and nested records included, while
    # other threads read the same records (switching as often as the interpreter lets them):
    # no thread may see another's objects or a value changed by another's hands.
    info = MachineInfo(U, "web", "img", "stopped", "fd00::1", None, 1, 1, None, True, False, None, 0)
    ref = SnapshotRef(U, info)
    key = ApiKey("k", "n", None, [Scope("vm", ["*"]), Scope("fs", ["read"])], None, None, 0, 0.0, None, None,
                 "active", 1)
    texts = (repr(ref), repr(key))
    errors = []

    def read():
        try:
            for _ in range(300):
                scopes = key.scopes
                scopes[1].actions.append("write")
                scopes.append(None)
                assert [s.to_dict() for s in key.scopes] == [{"resource": "vm", "actions": ["*"]},
                                                            {"resource": "fs", "actions": ["read"]}]
                machine = ref.machine
                assert machine.status is MachineStatus.STOPPED and machine.to_dict() == info.to_dict()
                assert dict(ref.items())["machine"] is not machine
                assert (repr(ref), repr(key)) == texts
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=read) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(previous)
    assert errors == []
