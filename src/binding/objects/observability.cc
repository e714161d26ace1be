// Observability: the platform's own traces and logs, found by a
// correlation id.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/checks.h"
#include "binding/class_defs.h"
#include "binding/objects/object.h"
#include "binding/records/record_types.h"
#include "sdk_core/account/observability.h"

namespace ze::binding {
namespace {
namespace observability_class {

// The three ids and the window are folded into one checked query at the call, so a bad filter is
// refused before any request. The ids are taken by value and moved on, so they are empty or
// unspecified here once the check has run.
Async<std::vector<rpc::TraceSummary>> traces(const core::ClientHandle& client, std::optional<std::string> trace_id,
                                             std::optional<std::string> request_id,
                                             std::optional<std::string> operation_id,
                                             std::optional<std::int64_t> since, std::optional<std::int64_t> until,
                                             std::uint32_t limit) {
  auto query = check_observability_filter(std::move(trace_id), std::move(request_id), std::move(operation_id), since,
                                          until, limit);
  if (!query) return refuse(std::move(query).error());
  // Owns the query, because the arguments are gone by the time the closure runs. It is mutable so
  // that the query can be moved into the core call, which makes it good for one run.
  return [client, query = std::move(*query)](auto done) mutable {
    core::observability::traces(client, std::move(query), std::move(done));
  };
}
// The names are listed in the order of the C++ parameters after `client`, so a reordering has to
// be made in both places. Only `limit` carries a default: a call that leaves it out asks for 100
// rows.
constexpr auto kTraces = method<&traces>(
    kObservabilityClass, "traces",
    "The traces matching one correlation id, one `TraceSummary` per\n"
    "trace; `trace` expands one. Pass one of `trace_id`, `request_id` or\n"
    "`operation_id` (given several, the trace id wins, then the request\n"
    "id); `since` and `until` bound the window (Unix epoch milliseconds),\n"
    "`limit` the rows.",
    arg("trace_id"), arg("request_id"), arg("operation_id"), arg("since"), arg("until"), arg("limit", 100));

// Takes exactly one trace id, so the filter check of `traces` is not used; the text is handed to
// the core call as it came, with no check of its form here.
Async<core::observability::TraceView> trace(const core::ClientHandle& client, std::string trace_id) {
  return [client, trace_id = std::move(trace_id)](auto done) mutable {
    core::observability::span_tree(client, std::move(trace_id), std::move(done));
  };
}
constexpr auto kTrace = method<&trace>(
    kObservabilityClass, "trace",
    "One trace expanded, as a `TraceDetail`: a flattened span tree, or the\n"
    "journal fallback (read its `source` first). Raises NotFound when\n"
    "nothing was recorded for the id.",
    arg("trace_id"));

// Shares its filter check with `traces`, so the same arguments are accepted or refused alike by
// both; only the core call and the record type differ. A change to one parameter list belongs in
// the other too.
Async<std::vector<rpc::TraceLogEntry>> logs(const core::ClientHandle& client, std::optional<std::string> trace_id,
                                            std::optional<std::string> request_id,
                                            std::optional<std::string> operation_id,
                                            std::optional<std::int64_t> since, std::optional<std::int64_t> until,
                                            std::uint32_t limit) {
  auto query = check_observability_filter(std::move(trace_id), std::move(request_id), std::move(operation_id), since,
                                          until, limit);
  if (!query) return refuse(std::move(query).error());
  return [client, query = std::move(*query)](auto done) mutable {
    core::observability::logs(client, std::move(query), std::move(done));
  };
}
// The same names, order and default of 100 as in `kTraces`.
constexpr auto kLogs = method<&logs>(
    kObservabilityClass, "logs",
    "The platform log lines matching one correlation id, as\n"
    "`PlatformLog` records; the arguments are those of `traces`.",
    arg("trace_id"), arg("request_id"), arg("operation_id"), arg("since"), arg("until"), arg("limit", 100));

// Instances hold only a client handle, which is why the shared HandleObject size and deallocator
// fit. With no constructor, Python code can't make one directly.
PyObject* build() {
  return build_object_type(kObservabilityClass.name,
                           "Traces and logs of the platform's own work, correlated by id. The\n"
                           "trace id printed in a ZeError message is the one to search with.",
                           sizeof(HandleObject), method_table<kTraces, kTrace, kLogs>(), nullptr,
                           release_handle_object);
}

}  // namespace observability_class
}  // namespace

template <>
PyObject* build_class<ClassId::Observability>() {
  return observability_class::build();
}

}  // namespace ze::binding
