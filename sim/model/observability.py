"""The account's traces: search rows, span trees and their log lines."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any


def span_node(span_id: str, parent: str | None, name: str, service: str, started_at: int,
              duration_ns: int, children: list[dict[str, Any]] | None = None,
              **extra: Any) -> dict[str, Any]:
    """One `TraceSpanNode` in the codec's form."""
    node = {"span_id": span_id, "span_name": name, "span_kind": extra.pop("kind", "internal"),
            "service_name": service, "started_at": started_at, "duration_ns": duration_ns,
            "status_code": extra.pop("status_code", "ok"),
            "span_attributes": extra.pop("attributes", []),
            "resource_attributes": [{"key": "host.name", "value": "node-1"}],
            "children": children or []}
    if parent is not None:
        node["parent_span_id"] = parent
    node.update(extra)
    return node


@dataclass
class TraceRecord:
    """One trace: its search row, its expanded form, and the log lines it produced."""

    trace_id: str
    request_id: str | None
    operation_id: str | None
    summary: dict[str, Any]
    tree: dict[str, Any]  # a `GetTraceSpanTreeResponse` in the codec's form
    logs: list[dict[str, Any]] = field(default_factory=list)

    def matches(self, trace_filter: dict[str, Any]) -> bool:
        # The client sends exactly one id; match on whichever is there.
        for key in ("trace_id", "request_id", "operation_id"):
            if key in trace_filter:
                return getattr(self, key) == trace_filter[key]
        return False


def seed_traces(t0: int) -> list[TraceRecord]:
    attrs = [{"key": "http.method", "value": "POST"}]
    store_tree = {
        "trace_id": "4bf92f3577b34da6a3ce929d0e0e4736",
        "roots": [
            span_node("a1", None, "POST /rpc", "api", t0, 9_000_000, kind="server", attributes=attrs,
                      request_id="req-7f3a", children=[
                          span_node("b1", "a1", "vm.create", "orchestrator", t0 + 1, 6_500_000, children=[
                              span_node("d1", "b1", "boot", "node-agent", t0 + 2, 4_000_000),
                          ]),
                          # Recorded under another parent than the one it hangs from.
                          span_node("c1", "x9", "db.query", "api", t0 + 3, 800, kind="client",
                                    status_code="error", status_message="timeout"),
                      ]),
            span_node("e1", None, "reconcile", "orchestrator", t0 + 5, 2_000_000,
                      operation_id="op-5521"),
        ],
    }
    journal_tree = {
        "trace_id": "0af7651916cd43dd8448eb211c80319c",
        "roots": [],
        "source": "Journald",
        "events": [
            {"timestamp": t0 + 10, "unit": "ze-node-agent.service", "span_name": "boot",
             "severity": "info", "message": "starting machine", "fields": [
                 {"key": "PRIORITY", "value": "6"}]},
            {"timestamp": t0 + 12, "unit": "ze-node-agent.service", "message": "machine ready",
             "fields": []},
        ],
        "fanout_warnings": [{"hostname": "node-3", "detail": "journal read timed out"}],
    }
    records = []
    for tree, request_id, operation_id, root, services, spans in (
            (store_tree, "req-7f3a", "op-5521", "POST /rpc", ["api", "orchestrator", "node-agent"], 5),
            (journal_tree, "req-91c0", None, None, ["node-agent"], 0)):
        summary = {"trace_id": tree["trace_id"], "service_names": services, "started_at": t0,
                   "ended_at": t0 + 9, "duration_ms": 9, "span_count": spans}
        if root is not None:
            summary["root_span_name"] = root
        if request_id is not None:
            summary["request_id"] = request_id
        if operation_id is not None:
            summary["operation_id"] = operation_id
        line = {"timestamp": t0 + 1, "trace_id": tree["trace_id"], "span_id": "a1",
                "severity_text": "INFO", "service_name": services[0], "body": "request accepted",
                "event_name": "rpc.accepted", "request_id": request_id,
                "attributes": [{"key": "op", "value": "vm.create"}]}
        if operation_id is not None:
            line["operation_id"] = operation_id
        records.append(TraceRecord(tree["trace_id"], request_id, operation_id, summary, tree,
                                   [line, {"timestamp": t0 + 2, "trace_id": tree["trace_id"],
                                           "service_name": services[-1], "body": "done",
                                           "request_id": request_id, "attributes": []}]))
    return records
