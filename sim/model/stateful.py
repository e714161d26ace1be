"""Records whose status moves by named events."""

from __future__ import annotations

from typing import ClassVar

from ..errors import conflict


class Stateful:
    """A record with a status that moves by named events.

    Subclasses declare `TRANSITIONS = {(status, event): new status}` and keep their status in
    `status`; `apply(event)` moves it or raises Conflict for an event the status does not
    take. `what` names the record in that message.
    """

    TRANSITIONS: ClassVar[dict[tuple[str, str], str]] = {}
    status: str

    def what(self) -> str:
        return type(self).__name__.lower()

    def can(self, event: str) -> bool:
        return (self.status, event) in self.TRANSITIONS

    def apply(self, event: str) -> str:
        new = self.TRANSITIONS.get((self.status, event))
        if new is None:
            raise conflict(f"cannot {event} {self.what()} in status {self.status}")
        self.status = new
        return new
