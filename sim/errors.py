"""The platform's errors as handlers and models raise them, in the codec's form."""

from __future__ import annotations

from typing import Any


class PlatformError(Exception):
    """Answers the call with the platform's error (a `ze_rpc::error::Error` value) instead
    of a success."""

    def __init__(self, error: Any):
        super().__init__(error)
        self.error = error


def not_found(resource: str, identifier: str) -> PlatformError:
    """`resource` is a variant of `ze_rpc::error::Resource` ("Vm", "Region", ...)."""
    return PlatformError({"NotFound": {"resource": resource, "identifier": identifier}})


def conflict(message: str) -> PlatformError:
    return PlatformError({"Conflict": {"message": message}})


def invalid_request(message: str) -> PlatformError:
    return PlatformError({"InvalidRequest": {"message": message}})


def unauthorized(message: str) -> PlatformError:
    return PlatformError({"Unauthorized": {"message": message}})


def not_ready(detail: str) -> PlatformError:
    return PlatformError({"NotReady": {"detail": detail}})


def forbidden(message: str) -> PlatformError:
    return PlatformError({"Forbidden": {"message": message}})
