#include "sdk_core/client/unary.h"

#include <boost/asio/experimental/as_tuple.hpp>

#include <cstdio>

namespace ze::core {

boost::asio::awaitable<void> runtime_sleep(std::chrono::nanoseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::experimental::as_tuple(boost::asio::use_awaitable));
}

tracing::Span unary_span() {
  if (!tracing::current_sink()) return tracing::Span::inert();
  return tracing::Span("call_unary", "ze_sdk_core::client::transport", tracing::Level::debug, {});
}

std::string duration_debug(std::chrono::nanoseconds d) {
  const auto ns = d.count();
  char text[64];
  if (ns >= 1'000'000'000) {
    std::snprintf(text, sizeof text, "%.9gs", static_cast<double>(ns) / 1e9);
  } else if (ns >= 1'000'000) {
    std::snprintf(text, sizeof text, "%.6gms", static_cast<double>(ns) / 1e6);
  } else if (ns >= 1'000) {
    std::snprintf(text, sizeof text, "%.3gµs", static_cast<double>(ns) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%lldns", static_cast<long long>(ns));
  }
  return text;
}

}  // namespace ze::core
