/*
 * Holds the parts of a unary call that do not depend on its operation: building the transport,
 * logging a retry, and waiting out a backoff that a cancel can cut short. The attempt loop builds
 * a transport only when it finds none. After a retryable failure it logs the delay, then sleeps
 * it, and the sleep's result decides whether another attempt follows.
 */
#include "sdk_core/client/unary.h"

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace ze::core {

boost::asio::awaitable<void> runtime_sleep(std::chrono::nanoseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  // as_tuple hands a cancelled wait back as an error code instead of an exception, so a sleep that
  // loses to a cancel ends normally.
  co_await timer.async_wait(boost::asio::experimental::as_tuple(boost::asio::use_awaitable));
}

boost::asio::awaitable<void> until_cancelled(CancelWatch& cancel) {
  co_await runtime::first_ready(std::nullopt, cancel.receiver());
}

boost::asio::awaitable<bool> sleep_unless_cancelled(const SleepFn& sleep, std::chrono::nanoseconds delay,
                                                    CancelWatch* cancel) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (cancel == nullptr) {
    co_await sleep(delay);
    co_return true;
  }
  // Checked before the sleep is created, so a cancel that has already fired starts no timer.
  if (cancel->cancelled()) co_return false;
  // Both named before the await: g++ 12 mishandles temporaries that live
  // across one.
  auto slept = sleep(delay);
  auto cancelled = until_cancelled(*cancel);
  // The operator cancels the losing side and resumes only when both have ended, so a sleep that
  // ignored cancellation would hold this up. Index 0 is the sleep.
  const auto first = co_await (std::move(slept) || std::move(cancelled));
  co_return first.index() == 0;
}

tracing::Span unary_span() {
  if (!tracing::current_sink()) return tracing::Span::inert();
  return tracing::Span("call_unary", "ze_sdk_core::client::transport", tracing::Level::debug, {});
}

namespace detail {

boost::asio::awaitable<std::shared_ptr<const rpc_transport::TransportHandle>> build_transport(
    ClientInner& inner, std::unique_ptr<SdkError>& failed) {
  auto built = co_await inner.transport();
  if (!built) {
    failed = std::make_unique<SdkError>(std::move(built).error());
    co_return nullptr;
  }
  co_return std::move(*built);
}

void warn_retry(Attempt attempt, const uuid::Uuid& key, const rpc_transport::StreamError& error,
                std::chrono::nanoseconds delay, std::string_view method, const tracing::Span& span) {
  tracing::event(tracing::Level::warn, "ze_sdk_core::client::transport",
                 "unary RPC transport error; retrying with same idempotency-key",
                 {{"attempt", std::to_string(attempt)},
                  {"idempotency_key", key.hyphenated()},
                  {"error", error.to_string()},
                  {"backoff", duration_debug(delay)},
                  {"method", std::string(method)}},
                 &span);
}

}  // namespace detail

// A negative duration counts as zero and prints as "0ns".
std::string duration_debug(std::chrono::nanoseconds d) {
  // Every digit of the value, in the largest unit it reaches, with the
  // fraction's trailing zeros left out: 95.213ms, 8s, 1.000000001s.
  const auto ns = static_cast<unsigned long long>(std::max<std::int64_t>(d.count(), 0));
  struct Unit {
    unsigned long long size;
    int digits;
    const char* name;
  };
  // Largest first, because the loop returns at the first unit the value reaches; digits is the
  // width of that unit's remainder in nanoseconds.
  static constexpr Unit kUnits[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}};
  char text[64];
  for (const Unit& unit : kUnits) {
    if (ns < unit.size) continue;
    const unsigned long long whole = ns / unit.size;
    unsigned long long fraction = ns % unit.size;
    if (fraction == 0) {
      std::snprintf(text, sizeof text, "%llu%s", whole, unit.name);
      return text;
    }
    int digits = unit.digits;
    // Ends because a zero fraction has already returned above.
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    // Padding to the remaining digits keeps leading zeros: 1050000 ns leaves fraction 50000 of 6
    // digits, stripped to 5 of 2, giving "1.05ms" and not "1.5ms".
    std::snprintf(text, sizeof text, "%llu.%0*llu%s", whole, digits, fraction, unit.name);
    return text;
  }
  std::snprintf(text, sizeof text, "%lluns", ns);
  return text;
}

}  // namespace ze::core
