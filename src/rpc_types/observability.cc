#include "rpc_types/observability.h"

namespace ze::rpc {

std::string_view to_string(TraceSource source) {
  return source == TraceSource::journald ? "journald" : "clickhouse";
}

}  // namespace ze::rpc
