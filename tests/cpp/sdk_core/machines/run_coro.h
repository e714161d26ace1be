// Runs a coroutine to completion on a private io_context, for tests of
// awaitables that need no runtime.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <optional>

namespace ze::testing {

template <class T>
T run_coro(boost::asio::io_context& io, boost::asio::awaitable<T> coro) {
  std::optional<T> out;
  std::exception_ptr fault;
  boost::asio::co_spawn(io, std::move(coro), [&](std::exception_ptr e, T value) {
    fault = e;
    if (!e) out.emplace(std::move(value));
    // Tasks it left behind may wait for ever (a detached forwarder): stop
    // here, then let whatever is ready run.
    io.stop();
  });
  io.restart();
  io.run();
  io.restart();
  io.poll();
  if (fault) std::rethrow_exception(fault);
  return std::move(*out);
}

inline boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace ze::testing
