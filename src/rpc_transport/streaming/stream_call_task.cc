// What the streaming call task needs outside its template: the bound of a
// read-on whose end's acknowledgement never comes, and its event.
#include "rpc_transport/streaming/stream_call_task.h"

#include <atomic>
#include <string>

#include "rpc_transport/log_target.h"
#include "tracing/tracing.h"

namespace ze::rpc_transport::streaming {

namespace {

// Nanoseconds; 0 = kUnreportedEndWait.
std::atomic<std::chrono::nanoseconds::rep> g_unreported_end_wait{0};

}  // namespace

namespace detail {

std::chrono::nanoseconds unreported_end_wait() {
  const std::chrono::nanoseconds set(g_unreported_end_wait.load(std::memory_order_relaxed));
  return set.count() != 0 ? set : std::chrono::nanoseconds(kUnreportedEndWait);
}

void log_end_unreported(std::int64_t stream) {
  tracing::event(tracing::Level::debug, kClientTarget,
                 "a session nothing reads stopped reading on before its end's acknowledgement was reported",
                 {{"stream", std::to_string(stream)}, {"end", "not known to be acknowledged"}});
}

}  // namespace detail

void set_unreported_end_wait_for_testing(std::chrono::nanoseconds wait) {
  g_unreported_end_wait.store(wait.count(), std::memory_order_relaxed);
}

}  // namespace ze::rpc_transport::streaming
