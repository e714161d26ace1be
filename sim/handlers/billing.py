"""Billing and usage: the status, one key's charges, the spend report, checkouts."""

from __future__ import annotations

from typing import Any

from ..call import Call
from ..errors import not_found
from . import operation
from .keys import caller


@operation("billing.status")
async def status(call: Call) -> dict[str, Any]:
    return call.model.billing.status_wire()


@operation("billing.usage_events")
async def usage_events(call: Call) -> dict[str, Any]:
    r = call.request
    keys = call.model.keys
    # Somebody else's key and no key at all answer alike.
    if not any(k.id == r["key_id"] for top in keys.visible(caller(call)) for k in top.walk()):
        raise not_found("ApiToken", str(r["key_id"]))
    return {"events": call.model.billing.events(r["key_id"], r.get("since"), r.get("until"),
                                                r.get("resource_type"), r["limit"])}


@operation("billing.usage_summary")
async def usage_summary(call: Call) -> dict[str, Any]:
    r = call.request
    return {"summary": call.model.billing.report(r.get("since"), r.get("until"), r.get("resource_type"),
                                                 r["limit"], r.get("bucket_seconds"))}


@operation("billing.create_checkout")
async def create_checkout(call: Call) -> dict[str, Any]:
    r = call.request
    # The request's first field carries cents, whatever its name says.
    return call.model.billing.checkout(r["amount_microcredits"], r["save_payment_method"])
