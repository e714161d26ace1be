"""Observability against the simulator: the correlation filter, trace search, log lines, and
one trace expanded from the span store or from a node's journal."""

import pytest
from conftest import calls_of

import _ze_sdk

STORE_TRACE = "4bf92f3577b34da6a3ce929d0e0e4736"  # the simulator's span-store trace
JOURNAL_TRACE = "0af7651916cd43dd8448eb211c80319c"  # its journal-only trace
NO_ID = ("pass one of trace_id, request_id or operation_id: an unfiltered query returns whatever the "
         "default window holds")


async def test_the_filter_sends_one_id_by_precedence(client, platform):
    obs = client.observability()
    await obs.logs(trace_id="t", request_id="r", operation_id="o")
    await obs.logs(request_id="r", operation_id="o", since=5)
    await obs.logs(operation_id="", since=5, until=9, limit=7)
    await obs.traces(request_id="req-7f3a")
    sent = [(c["request"]["filter"], c["slots"]["nested"]["0"]["count"], c["slots"]["nested"]["1"]["count"],
             c["request"]["limit"]) for c in calls_of(platform, "observability.query_logs")]
    assert sent == [({"trace_id": "t"}, 1, 0, 100), ({"request_id": "r"}, 2, 1, 100),
                    ({"operation_id": ""}, 3, 2, 7)]
    assert calls_of(platform, "observability.search_traces")[0]["slots"]["count"] == 3


async def test_a_query_without_an_id_sends_nothing(client, platform):
    obs = client.observability()
    for call in (obs.logs(), obs.traces(since=1, until=2, limit=5)):
        with pytest.raises(_ze_sdk.InvalidArgument) as info:
            await call
        assert str(info.value) == NO_ID
    assert platform.log() == []
    with pytest.raises(OverflowError):
        obs.logs(trace_id="t", limit=-1)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'trace_id'"):
        obs.trace()


async def test_search_and_log_lines(client, platform):
    obs = client.observability()
    [summary] = await obs.traces(request_id="req-7f3a")
    assert isinstance(summary, _ze_sdk.TraceSummary)
    assert (summary.trace_id, summary.root_span_name, summary.span_count) == (STORE_TRACE, "POST /rpc", 5)
    assert summary.service_names == ["api", "orchestrator", "node-agent"]
    lines = await obs.logs(trace_id=STORE_TRACE)
    assert [line.body for line in lines] == ["request accepted", "done"]
    first = lines[0]
    assert isinstance(first, _ze_sdk.PlatformLog) and first.severity == "INFO"
    assert [(a.key, a.value) for a in first.attributes] == [("op", "vm.create")]
    assert await obs.traces(operation_id="no-such-operation") == []
    platform.script("observability.search_traces", [{"reply": {"traces": [{
        "trace_id": "t", "service_names": [], "started_at": 1, "ended_at": 2, "duration_ms": 2**64 - 1,
        "span_count": 4294967295}]}}])
    [edge] = await obs.traces(trace_id="t")
    assert (edge.duration_ms, edge.span_count, edge.root_span_name) == (2**63 - 1, 4294967295, None)


async def test_a_span_store_trace_is_flattened_in_pre_order(client, platform):
    detail = await client.observability().trace(STORE_TRACE)
    assert isinstance(detail, _ze_sdk.TraceDetail) and detail.source == "clickhouse"
    assert detail.events == [] and detail.warnings == []
    rows = [(s.span_id, s.parent_span_id, s.depth) for s in detail.spans]
    # c1 was recorded under x9 although it hangs from a1: its own parent id is kept.
    assert rows == [("a1", None, 0), ("b1", "a1", 1), ("d1", "b1", 2), ("c1", "x9", 1), ("e1", None, 0)]
    c1 = detail.spans[3]
    assert (c1.kind, c1.status_code, c1.status_message, c1.duration_ns) == ("client", "error", "timeout", 800)
    assert [(a.key, a.value) for a in detail.spans[0].attributes] == [("http.method", "POST")]  # no resource
    assert detail.spans[0].request_id == "req-7f3a" and detail.spans[4].operation_id == "op-5521"
    [call] = calls_of(platform, "observability.trace_span_tree")
    assert call["request"] == {"trace_id": STORE_TRACE}


async def test_a_journal_trace_is_the_flat_events(client, platform):
    detail = await client.observability().trace(JOURNAL_TRACE)
    assert (detail.source, detail.spans) == ("journald", [])
    assert [e.message for e in detail.events] == ["starting machine", "machine ready"]
    assert detail.events[0].fields[0].key == "PRIORITY" and detail.events[1].severity is None
    assert [(w.hostname, w.detail) for w in detail.warnings] == [("node-3", "journal read timed out")]


async def test_edge_replies(client, platform):
    obs = client.observability()
    with pytest.raises(_ze_sdk.NotFound):
        await obs.trace("no-such-trace")
    link = {"span_id": "s", "parent_span_id": "s", "span_name": "n", "span_kind": "internal",
            "service_name": "api", "started_at": 1, "duration_ns": 2**64 - 1, "status_code": "ok",
            "span_attributes": [], "resource_attributes": []}
    for depth, ok in ((250, True), (300, False)):
        platform.script("observability.trace_span_tree", [{"reply": {
            "trace_id": "deep", "roots": [{"$chain": {"depth": depth, "field": "children", "node": link}}]}}],
            attempt=None)
        if ok:
            spans = (await obs.trace("deep")).spans
            assert [s.depth for s in spans] == list(range(depth))
            assert spans[-1].duration_ns == 2**63 - 1
        else:
            # Nested past the decode limit: a decode error, never a crash.
            with pytest.raises(_ze_sdk.Unavailable):
                await obs.trace("deep")
    platform.script("observability.trace_span_tree",
                    [{"reply": {"trace_id": "x", "roots": [], "source": {"$unknown": 2}}}])
    with pytest.raises(_ze_sdk.Unavailable):
        await obs.trace("x")
