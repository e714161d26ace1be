// Wakes coroutines that wait on the connection's strand for a state change.
//
// A timer that never expires: notify() cancels the pending waits, and every
// waiter re-checks its condition. A waiter whose own operation is cancelled
// (a caller's deadline, `op || timer`) sees wait() return false instead.
// Strand-only, like everything of a connection.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rpc_transport/quic/connection.h"

namespace ze::quic {

class Notifier {
 public:
  explicit Notifier(const Strand& strand)
      : timer_(strand, std::chrono::steady_clock::time_point::max()) {}

  void notify() { timer_.cancel(); }

  // True when woken by notify(), false when the waiting operation itself
  // was cancelled.
  boost::asio::awaitable<bool> wait() {
    boost::system::error_code ec;
    co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    co_return state.cancelled() == boost::asio::cancellation_type::none;
  }

 private:
  boost::asio::steady_timer timer_;
};

}  // namespace ze::quic
