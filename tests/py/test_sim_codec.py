"""The simulator's schema-driven codec against the byte layouts the client relies on."""

import re
import uuid

import pytest

from sim.codec import Codec, DecodeError, EncodeError, Schema, result_type_name
from sim.schema import builtin_schema


def h(text: str) -> bytes:
    return bytes.fromhex(text.replace("|", " "))


def field(name, index, type_, presence="required"):
    return {"name": name, "index": index, "type": type_, "presence": presence}


TEST_TYPES = {
    "t::Three": {"kind": "struct", "name": "Three", "shape": "fields", "fields": [
        field("a", 0, "u8"), field("b", 1, "u32", "optional"), field("c", 2, "string")]},
    "t::Choice": {"kind": "enum", "name": "Choice", "open": False, "variants": [
        {"name": "Zero", "index": 0, "fields": []},
        {"name": "Two", "index": 2, "fields": []},
        {"name": "Five", "index": 5, "fields": [field("Five", 0, "u32")]},
        {"name": "Pair", "index": 6, "fields": [field("x", 0, "u16"), field("y", 3, "bool", "optional")]}]},
    "t::Lists": {"kind": "struct", "name": "Lists", "shape": "fields", "fields": [
        field("texts", 0, {"list": "string"}, "optional"),
        field("ids", 1, {"list": "uuid"}, "optional"),
        field("nums", 2, {"list": "u32"}, "optional"),
        field("tags", 3, {"map": ["string", "string"]}, "optional"),
        field("kids", 4, {"list": {"ref": "t::Three"}}, "optional")]},
    "t::Unit": {"kind": "struct", "name": "Unit", "shape": "unit", "fields": []},
    "t::Defaults": {"kind": "struct", "name": "Defaults", "shape": "fields", "fields": [
        {"name": "on", "index": 0, "type": "bool", "presence": "default", "default": True}]},
}


@pytest.fixture(scope="module")
def codec():
    test = Schema.from_json({"codec_version": 2, "types": TEST_TYPES})
    return Codec(builtin_schema().merged(test))


# Worked examples of the message layout, plus the forms derived from them.
ENCODINGS = [
    ("t::Three", {"a": 7, "c": "ab"},
     "02 | 03000000 | 00000000 01000000 | ffffffff 00000000 | 01000000 02000000 | 07 61 62"),
    ("t::Choice", {"Five": 9}, "02 | 05000000 | 01000000 | 00000000 04000000 | 09000000"),
    ("t::Choice", "Two", "02 | 02000000 00000000"),
    ("t::Choice", {"Pair": {"x": 1}}, "02 | 06000000 01000000 | 00000000 02000000 | 0100"),
    ("t::Lists", {"texts": []}, "02 | 01000000 | 00000000 08000000 | 00000000 00000000"),
    ("t::Lists", {"ids": []}, "02 | 02000000 | ffffffff 00000000 | 00000000 00000000"),
    ("t::Lists", {"texts": ["a", "bc"]},
     "02 | 01000000 | 00000000 13000000 | 02000000 00000000 01000000 03000000 | 61 62 63"),
    ("t::Lists", {"nums": [1, 2]},
     "02 | 03000000 | ffffffff 00000000 | ffffffff 00000000 | 00000000 08000000 | 01000000 02000000"),
    # Map entries go out in ascending key order whatever order they were given in.
    ("t::Lists", {"tags": {"b": "2", "a": "1"}},
     "02 | 04000000 | ffffffff 00000000 | ffffffff 00000000 | ffffffff 00000000 | 00000000 18000000"
     " | 02000000 01000000 61 01000000 31 01000000 62 01000000 32"),
    ("t::Unit", {}, "02 | 00000000"),
    ("ze_rpc::ops::me::Request", {}, "02 | 00000000"),
    ("rpc_wire::TraceEvent", {"Begin": {}}, "02 | 00000000 00000000"),
    ("rpc_wire::TraceEvent", {"SpanClosed": {"id": 7, "duration_us": 250}},
     "02 | 05000000 02000000 | 00000000 08000000 | 08000000 08000000"
     " | 0700000000000000 fa00000000000000"),
    # The smallest accepted stream-open reply (without its length prefix).
    ("rpc_transport::streaming::wire::OpenResponse", {"accepted": True},
     "02 | 01000000 | 00000000 01000000 | 01"),
    # The stream-open message of "me" with no headers (without its length prefix).
    ("rpc_transport::streaming::wire::StreamOpenMessage",
     {"kind": "Rpc", "method": "me", "headers": [], "body": h("0200000000")},
     "02 | 04000000 | 00000000 08000000 | 08000000 02000000 | 0a000000 08000000"
     " | 12000000 05000000 | 0000000000000000 | 6d65 | 0000000000000000 | 0200000000"),
]


@pytest.mark.parametrize("type_name,value,expected", ENCODINGS)
def test_encodes_and_decodes_back(codec, type_name, value, expected):
    encoded = codec.encode(type_name, value)
    assert encoded.hex() == h(expected).hex()
    assert codec.decode(type_name, encoded) == value


def test_round_trips_nested_lists_and_uuids(codec):
    value = {
        "ids": [uuid.UUID(int=1), uuid.UUID(int=2)],
        "kids": [{"a": 1, "c": ""}, {"a": 2, "b": 3, "c": "é"}],
    }
    assert codec.decode("t::Lists", codec.encode("t::Lists", value)) == value


def test_region_list_reply_round_trips(codec):
    region = {"id": uuid.UUID(int=5), "slug": "us-west-1", "display_name": "US West", "status": "draining"}
    success = "ze_rpc::ops::region::list::Success"
    payload = codec.encode_result(success, {"regions": [region]})
    assert payload[:17] == h("02 | 00000000 01000000 | 00000000") + len(payload[17:]).to_bytes(4, "little")
    assert codec.decode_result(success, payload) == ("Ok", {"regions": [region]})


def test_error_reply_round_trips(codec):
    error = {"NotFound": {"resource": "Region", "identifier": "eu-1"}}
    payload = codec.encode_result("ze_rpc::ops::me::Success", error=error)
    assert payload[:5] == h("02 01000000")
    assert codec.decode_result("ze_rpc::ops::me::Success", payload) == ("Err", error)


DECODE_CASES = [
    # Readers accept what the canonical writer never produces.
    ("t::Three", "02 | 05000000 | 01000000 01000000 | ffffffff 05000000 | 00000000 01000000"
                 " | 00000000 00000000 | 00000000 00000000 | 6107",
     {"a": 7, "c": "a"}),
    ("t::Three", "02 | 03000000 | 00000000 01000000 | ffffffff 00000000 | 01000000 00000000 | 07 ffff",
     {"a": 7, "c": ""}),
    ("t::Unit", "02 | 01000000 | ffffffff 00000000", {}),
    ("t::Defaults", "02 | 00000000", {"on": True}),
    ("t::Lists", "02 | 01000000 | 00000000 0f000000 | 01000000 02000000 03000000 | 787861",
     {"texts": ["a"]}),
    ("t::Lists", "02 | 02000000 | ffffffff 00000000 | 00000000 00000000", {"ids": []}),
    ("rpc_transport::streaming::wire::OpenRejection",
     "02 | 04000000 | 00000000 08000000 | 08000000 01000000 | ffffffff 00000000 | 09000000 08000000"
     " | 0700000000000000 | 00 | 0200000000000000",
     {"reason": {"$unknown": 7}, "retryable": False, "denied": {"$unknown": 2}}),
    ("rpc_wire::TraceEvent", "02 | 03000000 03000000 | 00000000 08000000 | 00000000 00000000"
                             " | ffffffff 00000000 | 0100000000000000", {"SpanEntered": {"id": 1}}),
]


@pytest.mark.parametrize("type_name,payload,expected", DECODE_CASES)
def test_decodes_leniently(codec, type_name, payload, expected):
    assert codec.decode(type_name, h(payload)) == expected


DECODE_ERRORS = [
    ("t::Three", "", "no version byte"),
    ("t::Three", "01 00000000", "codec version 1 → 2"),
    ("t::Three", "ff 00000000", "unsupported codec version 255"),
    ("t::Three", "02", "t::Three: codec struct message too short"),
    ("t::Three", "02 02000000" + "00" * 7, "struct slot table too short: needed 20, got 11"),
    ("t::Three", "02 00000000", "t::Three.a: missing field a (0) for Three"),
    ("t::Three", "02 | 01000000 | 00000000 02000000 | 0700", "t::Three.a: invalid u8 size"),
    ("t::Three", "02 | 03000000 | 00000000 01000000 | ffffffff 00000000 | 01000000 02000000 | 07 61",
     "field slice out of bounds"),
    ("t::Three", "02 | 03000000 | 00000000 01000000 | ffffffff 00000000 | 01000000 01000000 | 07 c3",
     "t::Three.c: invalid UTF-8"),
    ("t::Choice", "02 | 07000000 00000000", "unknown variant index 7 for Choice"),
    ("t::Choice", "02 | 05000000 00000000", "t::Choice::Five.Five: missing field"),
    ("t::Unit", "02 | 01000000 | 00000000 00000000", "unit wire value contained fields"),
    ("t::Lists", "02 | 02000000 | ffffffff 00000000 | 00000000 11000000 | " + "00" * 17,
     "t::Lists.ids: list payload of 17 bytes"),
    ("t::Lists", "02 | 01000000 | 00000000 03000000 | 000000", "u32 slice"),
    ("t::Lists", "02 | 01000000 | 00000000 04000000 | ffffffff", "list offset table out of bounds"),
    ("t::Lists", "02 | 01000000 | 00000000 0c000000 | 02000000 00000000 00000000",
     "list offset table too short: needed 16, got 12"),
    ("t::Lists", "02 | 01000000 | 00000000 15000000 | 02000000 00000000 05000000 03000000 | 6161616161",
     "t::Lists.texts[1]: list item offsets are not monotonic"),
    ("ze_rpc::Region", "02 | 04000000 | 00000000 10000000 | 10000000 02000000 | 12000000 00000000"
                       " | 12000000 00000000 | " + "00" * 16 + " | 2d61",
     "ze_rpc::Region.slug: unknown variant index 0 for Region"),
]


@pytest.mark.parametrize("type_name,payload,message", DECODE_ERRORS)
def test_decode_errors_name_the_place(codec, type_name, payload, message):
    with pytest.raises(DecodeError) as info:
        codec.decode(type_name, h(payload))
    assert message in str(info.value)


def test_reply_errors_start_with_the_result_type_name(codec):
    success = "ze_rpc::ops::region::list::Success"
    assert result_type_name(success) == (
        "core::result::Result<ze_rpc::ops::region::list::Success, ze_rpc::error::Error>")
    not_found = h("02 | 01000000 01000000 | 00000000 18000000"
                  " | 01000000 01000000 | 00000000 08000000 | 0800000000000000")
    with pytest.raises(DecodeError) as info:
        codec.decode_result(success, not_found)
    assert str(info.value).startswith(result_type_name(success) + ".Err::NotFound.identifier: missing")
    with pytest.raises(DecodeError, match="unknown variant index 2 for Result"):
        codec.decode_result(success, h("02 02000000 00000000"))


@pytest.mark.parametrize("type_name,value,message", [
    ("t::Three", {"a": 7}, "missing field c (2) for Three"),
    ("t::Three", {"a": 300, "c": ""}, ".a: u8 cannot hold 300"),
    ("t::Choice", "Nine", "Choice has no variant 'Nine'"),
    ("ze_rpc::Region", {"id": uuid.UUID(int=0), "slug": "US", "display_name": "", "status": ""},
     "not a region slug"),
])
def test_encode_errors(codec, type_name, value, message):
    with pytest.raises(EncodeError, match=re.escape(message)):
        codec.encode(type_name, value)
