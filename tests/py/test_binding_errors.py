"""The ZeError family: classes, their order and docs, and how errors reach Python."""

import pytest

import _ze_sdk

KINDS = [
    "Unauthorized", "PermissionDenied", "NotFound", "InvalidArgument", "PaymentRequired",
    "RateLimited", "Conflict", "Unavailable", "Cancelled", "CommandFailed", "Internal",
]


def test_hierarchy():
    assert issubclass(_ze_sdk.ZeError, RuntimeError)
    assert _ze_sdk.ZeError.__module__ == "_ze_sdk"
    for name in KINDS:
        cls = getattr(_ze_sdk, name)
        assert cls.__mro__[:3] == (cls, _ze_sdk.ZeError, RuntimeError)
        assert cls.__module__ == "_ze_sdk" and cls.__name__ == name
        assert cls.__doc__


def test_docstrings_are_the_conditions():
    assert _ze_sdk.Unauthorized.__doc__ == (
        "The credential is missing, malformed, expired, revoked, or paused."
    )
    assert _ze_sdk.Unavailable.__doc__ == (
        "The platform could not serve the request right now: capacity,\n"
        "transport, a timeout, or a resource that is not ready yet.\n"
        "Retryable."
    )
    assert _ze_sdk.ZeError.__doc__.startswith("Every way a ze API call can fail")


def test_exceptions_carry_their_message_as_the_only_argument():
    e = _ze_sdk.Conflict("the session is closed")
    assert e.args == ("the session is closed",)
    assert str(e) == "the session is closed"


def test_binding_made_error_has_no_code_suffix(clean_env):
    with pytest.raises(_ze_sdk.Unauthorized) as info:
        _ze_sdk.Client()
    assert str(info.value) == "no API token: pass one explicitly, set ZE_TOKEN, or run `ze login`"
    assert info.value.args == (str(info.value),)


async def test_folded_error_ends_with_the_code_name(client, platform):
    platform.fault("region.list", {"kind": "error", "error": {"Conflict": {"message": "taken"}}})
    with pytest.raises(_ze_sdk.Conflict) as info:
        await client.regions().list()
    assert str(info.value) == "conflict: taken [Conflict]"
    assert info.value.args == (str(info.value),)
    assert isinstance(info.value, RuntimeError)
