"""Every failure the simulator can produce, as the ZeError subclass and message Python sees.

A folded error reads "{text} [{CodeName}]"; the few errors the binding makes itself carry
no code name.
"""

import asyncio

import pytest
from conftest import calls_of

import _ze_sdk

# The platform's own answers: (error value, class, message).
PLATFORM_ERRORS = [
    ({"Unauthorized": {"message": "key revoked"}}, "Unauthorized",
     "unauthorized: key revoked [Unauthorized]"),
    ({"Forbidden": {"message": "no scope"}}, "PermissionDenied", "forbidden: no scope [Forbidden]"),
    ({"NotFound": {"resource": "Region", "identifier": "mars-1"}}, "NotFound",
     "region 'mars-1' not found [NotFound]"),
    ({"InvalidRequest": {"message": "bad slug"}}, "InvalidArgument",
     "invalid request: bad slug [InvalidRequest]"),
    ("PaymentRequired", "PaymentRequired", "payment required [PaymentRequired]"),
    ({"RateLimited": {"retry_after_ms": 999}}, "RateLimited",
     "rate limited; retry in 999 ms [RateLimited]"),
    ({"RateLimited": {"retry_after_ms": 1001}}, "RateLimited",
     "rate limited; retry in 2 seconds [RateLimited]"),
    ({"Conflict": {"message": "name taken"}}, "Conflict", "conflict: name taken [Conflict]"),
    ({"CapacityExhausted": {"message": "region full"}}, "Unavailable",
     "capacity exhausted: region full [CapacityExhausted]"),
    ({"InternalError": {"detail": "db down"}}, "Internal", "internal server error [InternalError]"),
    ({"InternalError": {"detail": "db down", "trace_id": "4bf92f35"}}, "Internal",
     "internal server error (trace: 4bf92f35) [InternalError]"),
    ({"NotReady": {"detail": "still booting"}}, "Unavailable", "not ready: still booting [NotReady]"),
    ({"Cancelled": {"message": "shutting down"}}, "Cancelled",
     "cancelled: shutting down [Cancelled]"),
    ({"VmBootFailed": {"stage": "SpawningVmm", "kind": "Oom", "message": "no memory",
                       "retryable": False}},
     "Internal", "VM boot failed at spawning VMM (out of memory): no memory [VmBootFailed]"),
    ({"Upstream": {"kind": "Timeout", "message": "registry slow", "retryable": True,
                   "trace_id": "t1"}},
     "Unavailable", "upstream timed out: registry slow (trace: t1) [Upstream]"),
    ({"SwitchFailed": {"message": "bad image"}}, "Internal", "switch failed: bad image [SwitchFailed]"),
    ({"UsageLimitReached": {"message": "monthly cap reached"}}, "PermissionDenied",
     "monthly cap reached [UsageLimitReached]"),
]


@pytest.mark.parametrize("error,cls,message", PLATFORM_ERRORS,
                         ids=[m.rsplit("[", 1)[1].rstrip("]") + str(i)
                              for i, (_, _, m) in enumerate(PLATFORM_ERRORS)])
async def test_platform_errors(client, platform, error, cls, message):
    platform.fault("region.list", {"kind": "error", "error": error})
    with pytest.raises(_ze_sdk.ZeError) as info:
        await client.regions().list()
    assert type(info.value) is getattr(_ze_sdk, cls)
    assert str(info.value) == message
    assert info.value.args == (message,)
    # The server answered: a platform error is never retried, RateLimited included.
    assert len(calls_of(platform, "region.list")) == 1


OPEN = "server rejected RPC stream open for region.list: "

# Refused stream opens: (rejection fault parameters, class, message).
REJECTIONS = [
    ({"detail": "maintenance"}, "Unavailable", OPEN + "maintenance [StreamOpenRejected]"),
    ({}, "Unavailable",
     OPEN + "server rejected stream open without detail [StreamOpenRejected]"),
    ({"denied": "Unauthenticated", "detail": "unknown key"}, "Unauthorized",
     OPEN + "unknown key [Unauthorized]"),
    ({"denied": "Forbidden", "detail": "not yours"}, "PermissionDenied",
     OPEN + "not yours [Forbidden]"),
    # Without a deny reason, the detail classifies the refusal.
    ({"detail": "Forbidden: region.list"}, "PermissionDenied",
     OPEN + "Forbidden: region.list [Forbidden]"),
    ({"reason": "IdempotencyStoreUnavailable", "detail": "later"}, "Unavailable",
     OPEN + "later [StreamOpenRejected]"),
]


@pytest.mark.parametrize("params,cls,message", REJECTIONS)
async def test_rejected_opens(client, platform, params, cls, message):
    platform.fault("region.list", {"kind": "reject", **params})
    with pytest.raises(_ze_sdk.ZeError) as info:
        await client.regions().list()
    assert type(info.value) is getattr(_ze_sdk, cls)
    assert str(info.value) == message
    assert len(calls_of(platform, "region.list")) == 1, "a refusal not marked retryable is final"


async def test_transport_failures_that_outlast_the_retries(client, platform):
    # Both calls run their four attempts at once, so the backoff is paid once.
    platform.fault("region.list", {"kind": "unknown_lane", "lane": 9})
    platform.fault("me", {"kind": "reject", "retryable": True, "detail": "busy"})
    lane, rejected = await asyncio.gather(
        client.regions().list(), client.me(), return_exceptions=True)
    assert type(lane) is _ze_sdk.Unavailable
    assert str(lane) == (
        "stream framing error: frame protocol error: unexpected lane for reply: 9 [Frame]"
    )
    assert type(rejected) is _ze_sdk.Unavailable
    assert str(rejected) == "server rejected RPC stream open for me: busy [StreamOpenRejected]"
    assert len(calls_of(platform, "region.list")) == len(calls_of(platform, "me")) == 4


NO_ACCOUNT = "the credential resolved to no account"


@pytest.mark.parametrize("fault, script", [
    ({"kind": "error", "error": {"Unauthorized": {"message": "key revoked"}}}, None),
    ({"kind": "reject", "denied": "Unauthenticated", "detail": "unknown key"}, None),
    ({"kind": "reject", "detail": "Unauthorized"}, None),
    (None, [{"reply": {}}]),
], ids=["platform-error", "denied-open", "open-detail", "answer-without-user"])
async def test_me_with_a_credential_that_names_no_account(client, platform, fault, script):
    if fault is not None:
        platform.fault("me", fault)
    if script is not None:
        platform.script("me", script)
    with pytest.raises(_ze_sdk.Unauthorized) as info:
        await client.me()
    assert str(info.value) == NO_ACCOUNT  # made by the binding: no code name
    assert info.value.args == (NO_ACCOUNT,)
    if script is not None:
        # An answer, not a failure of the call: it is not asked again.
        assert len(calls_of(platform, "me")) == 1


async def test_me_passes_other_errors_on(client, platform):
    platform.fault("me", {"kind": "error", "error": {"Forbidden": {"message": "suspended"}}})
    with pytest.raises(_ze_sdk.PermissionDenied) as info:
        await client.me()
    assert str(info.value) == "forbidden: suspended [Forbidden]"


async def test_every_error_is_one_family(client, platform):
    platform.fault("region.list", {"kind": "error", "error": "PaymentRequired"})
    with pytest.raises(RuntimeError) as info:
        await client.regions().list()
    assert isinstance(info.value, _ze_sdk.ZeError)
    assert type(info.value).__mro__[1:3] == (_ze_sdk.ZeError, RuntimeError)
