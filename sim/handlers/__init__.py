"""Operation handlers, one module per area, each registered with `@operation("name")`.

A handler takes the `Call` (sim/call.py) and returns the success value (a dict in the
codec's form), or raises `PlatformError` to answer with the platform's error. A handler that
has more to do after its reply (a datagram flow, a stream of events) calls `call.reply`
itself. Every module of this package is imported by `registry()`: a new area is a new module.
"""

from __future__ import annotations

import importlib
import pkgutil
from collections.abc import Awaitable, Callable
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from ..call import Call, Lanes

HandlerFn = Callable[["Call"], Awaitable[Any]]


@dataclass(frozen=True)
class Handler:
    fn: HandlerFn
    # Accept the stream with a datagram flow of its own; a function of the decoded request
    # decides per call.
    datagram_flow: bool | Callable[[Any], bool] = False
    # What the schema says of an operation it lists; given here only for the test-only
    # "test.*" operations it does not: full type names of the request, the success and the
    # streamed items, the lanes, and the one endpoint that serves it (None: both).
    request: str | None = None
    reply: str | None = None
    items: str | None = None
    lanes: Lanes | None = None
    target: str | None = None


_REGISTRY: dict[str, Handler] = {}


def operation(name: str, *, datagram_flow: bool | Callable[[Any], bool] = False,
              request: str | None = None, reply: str | None = None, items: str | None = None,
              lanes: Lanes | None = None, target: str | None = None) -> Callable[[HandlerFn], HandlerFn]:
    def register(fn: HandlerFn) -> HandlerFn:
        if name in _REGISTRY and _REGISTRY[name].fn is not fn:
            raise RuntimeError(f"two handlers for {name!r}")
        _REGISTRY[name] = Handler(fn, datagram_flow, request, reply, items, lanes, target)
        return fn

    return register


def registry() -> dict[str, Handler]:
    """Every operation the simulator serves, by name."""
    for module in sorted(m.name for m in pkgutil.iter_modules(__path__)):
        importlib.import_module(f"{__name__}.{module}")
    return dict(_REGISTRY)
