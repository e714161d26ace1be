// The per-call phase timer and the `rpc_call` span it fills: how long the
// call spent reaching a stream, writing the request, waiting for acceptance
// and streaming the body, and the shared connection's statistics then.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "rpc_transport/client/rpc_client.h"
#include "tracing/tracing.h"

namespace ze::rpc_transport {

inline constexpr const char* kPhasesTarget = "rpc_transport::client::native::phases";

// Whole microseconds, saturating at the u64 maximum.
std::uint64_t micros(std::chrono::nanoseconds d);

// The `rpc_call` span of one attempt: `method` set now, the thirteen timing
// and statistics fields declared empty and filled at the end of the call.
std::shared_ptr<tracing::Span> rpc_call_span(std::string_view method, const tracing::Span* parent = nullptr);

struct CallPhases {
  std::shared_ptr<CachedSession> session;
  std::chrono::nanoseconds open{0};
  std::chrono::nanoseconds write{0};
  std::chrono::nanoseconds accept{0};
  std::chrono::steady_clock::time_point body_start;
  std::chrono::steady_clock::time_point call_start;
};

// Records the five phases and the connection statistics into `span`; a
// call without a session (given up before it sent anything) records
// nothing.
void record_call_phases(tracing::Span& span, const CallPhases& phases);

}  // namespace ze::rpc_transport
