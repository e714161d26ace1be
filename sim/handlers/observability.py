"""The platform's own traces and log lines, found by one correlation id."""

from __future__ import annotations

from typing import Any

from ..call import Call
from . import operation


@operation("observability.query_logs")
async def query_logs(call: Call) -> dict[str, Any]:
    records = call.model.traces_matching(call.request["filter"])
    lines = [line for r in records for line in r.logs]
    return {"entries": lines[:call.request["limit"]]}


@operation("observability.search_traces")
async def search_traces(call: Call) -> dict[str, Any]:
    records = call.model.traces_matching(call.request["filter"])
    return {"traces": [r.summary for r in records][:call.request["limit"]]}


@operation("observability.trace_span_tree")
async def trace_span_tree(call: Call) -> dict[str, Any]:
    return call.model.trace(call.request["trace_id"]).tree
