"""Each region's cache of compiled template images, and who holds a warm pin on which row.

The caller is the bearer token the call presents; a pin belongs to that token alone."""

from __future__ import annotations

import random
import uuid
from dataclasses import dataclass, field
from typing import Any

from .errors import conflict, invalid_request, not_found

MAX_PINS = 3
SIM_TOKEN = "sim-token"  # the caller the seeded pin belongs to
STATES = {"building": "Building", "ready": "Ready", "failed": "Failed"}


@dataclass
class TemplateRow:
    id: uuid.UUID
    source_ref: str
    pinned_ref: str
    attr: str
    state: str | int  # a name of STATES, or a wire index the client does not know
    created_at: int
    last_used_at: int
    shared: bool = False
    name: str | None = None
    failure_reason: str | None = None
    hidden: bool = False
    tag: str | None = None  # a tagged row: its image is repointed by whoever pushes the tag
    send_warm: bool = True  # False: the row goes out without its warm slot
    pins: set[str] = field(default_factory=set)

    def wire(self, caller: str) -> dict[str, Any]:
        state: Any = STATES[self.state] if isinstance(self.state, str) else {"$unknown": self.state}
        row: dict[str, Any] = {
            "id": self.id, "source_ref": self.source_ref, "pinned_ref": self.pinned_ref,
            "attr": self.attr, "state": state,
            "image_root": f"/nix/store/{self.id.hex}-template" if self.state == "ready" else None,
            "failure_reason": self.failure_reason, "shared": self.shared,
            "created_at": self.created_at, "last_used_at": self.last_used_at, "name": self.name,
            "provenance": "Built", "hidden": self.hidden,
        }
        if self.send_warm:
            row["warm"] = caller in self.pins
        return row

    def view(self) -> dict[str, Any]:
        return {"id": str(self.id), "source_ref": self.source_ref, "pinned_ref": self.pinned_ref,
                "state": self.state, "pins": sorted(self.pins)}


def _rev(rng: random.Random) -> str:
    return f"{rng.getrandbits(160):040x}"


def seeded_rows(seed: int, region: str, start_ms: int) -> list[TemplateRow]:
    """The rows every seeded region but an empty one starts with."""
    rng = random.Random(f"templates-{seed}-{region}")
    made = 0

    def row(source_ref: str, state: str | int, **kw: Any) -> TemplateRow:
        nonlocal made
        made += 1
        pinned = kw.pop("pinned_ref", None) or f"{source_ref}/{_rev(rng)}"
        return TemplateRow(uuid.UUID(int=rng.getrandbits(128), version=4), source_ref, pinned,
                           kw.pop("attr", "default"), state, start_ms + made, start_ms + 10 * made,
                           **kw)

    return [
        row("github:ze-platform/base", "ready", shared=True, name="base"),
        row("github:acme/web", "ready", pins={SIM_TOKEN}),
        row("github:acme/api", "building"),
        row("github:acme/broken", "failed", failure_reason="builder: attribute 'default' missing"),
        row("github:acme/future", 7),
        row("github:acme/hidden", "ready", hidden=True),
        row("ze/tagged", "ready", tag="v1", pinned_ref="ze/tagged:v1"),
        row("github:acme/old", "ready", send_warm=False),
        # Two builds of one reference: naming it by that reference is ambiguous.
        row("github:acme/twins", "ready"),
        row("github:acme/twins", "ready", attr="web"),
    ]


@dataclass
class TemplateCache:
    rows: dict[str, list[TemplateRow]]  # region slug -> its rows

    @classmethod
    def seeded(cls, seed: int, regions: list[str], empty: str, start_ms: int) -> TemplateCache:
        return cls({r: ([] if r == empty else seeded_rows(seed, r, start_ms)) for r in regions})

    def region(self, slug: str) -> list[TemplateRow]:
        if slug not in self.rows:
            raise not_found("Region", slug)
        return self.rows[slug]

    def find(self, slug: str, target: str, *, by_name: bool) -> TemplateRow:
        """The one row `target` names: its id, its pinned or source reference, or (for pins)
        its name."""
        def matches(row: TemplateRow) -> bool:
            return (str(row.id) == target.lower() or target in (row.pinned_ref, row.source_ref)
                    or (by_name and row.name is not None and row.name == target))

        found = [r for r in self.region(slug) if matches(r)]
        if not found:
            raise not_found("Template", target)
        if len(found) > 1:
            ids = ", ".join(str(r.id) for r in found)
            raise invalid_request(f"template reference {target} is ambiguous; name one of: {ids}")
        return found[0]

    def remove(self, slug: str, target: str, force: bool) -> TemplateRow:
        row = self.find(slug, target, by_name=False)
        if row.shared:
            raise invalid_request(f"template {row.name or row.id} is shared and cannot be removed")
        if row.tag is not None:
            raise invalid_request(f"template {row.id} is tagged {row.tag}; push the tag instead")
        if row.state == "building" and not force:
            raise conflict(f"template {row.id} is still building; pass force to evict it")
        self.rows[slug].remove(row)
        return row

    def set_warm(self, slug: str, target: str, caller: str, warm: bool) -> TemplateRow:
        row = self.find(slug, target, by_name=True)
        if row.tag is not None:
            raise invalid_request(f"template {row.id} is tagged {row.tag}; tagged templates "
                                  "cannot be pinned")
        if warm and caller not in row.pins:
            held = sum(caller in r.pins for rows in self.rows.values() for r in rows)
            if held >= MAX_PINS:
                raise invalid_request(f"at most {MAX_PINS} warm templates per caller; unwarm "
                                      "one first")
            row.pins.add(caller)
        elif not warm:
            row.pins.discard(caller)
        return row

    def view(self) -> dict[str, Any]:
        return {slug: [r.view() for r in rows] for slug, rows in self.rows.items()}
