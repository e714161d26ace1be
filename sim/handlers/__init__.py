"""Operation handlers: one async function per operation name, over the in-memory account.

A handler takes the `Call` and returns the success value (a dict in the codec's form), or
raises `PlatformError` to answer with the platform's error. A handler that has more to do
after its reply (a datagram flow, a stream of events) calls `call.reply` itself.
"""

from __future__ import annotations

from collections.abc import Awaitable, Callable
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from ..rpc import Call


@dataclass(frozen=True)
class Handler:
    fn: Callable[[Call], Awaitable[Any]]
    datagram_flow: bool = False  # accept the stream with a datagram flow of its own
    # Types of an operation the schema does not list (the test-only "test.*" streams):
    # full type names of its request, its success and its streamed items.
    request: str | None = None
    reply: str | None = None
    items: str | None = None


_REGISTRY: dict[str, Handler] = {}


def operation(name: str, *, datagram_flow: bool = False, request: str | None = None,
              reply: str | None = None, items: str | None = None) -> Callable[..., Any]:
    def register(fn: Callable[[Call], Awaitable[Any]]) -> Callable[[Call], Awaitable[Any]]:
        _REGISTRY[name] = Handler(fn, datagram_flow, request, reply, items)
        return fn

    return register


def registry() -> dict[str, Handler]:
    """Every operation the simulator serves, by name."""
    from . import account, direct, flows, regions, streams  # noqa: F401  (registration by import)

    return dict(_REGISTRY)
