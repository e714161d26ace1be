// Runs a coroutine to completion on a test's io_context, with a limit so a
// hang fails the test instead of the whole run.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace ze::test {

template <class T>
T run_coro(boost::asio::io_context& io, boost::asio::awaitable<T> coro,
           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  // Shared with the completion: a coroutine that outlives its limit still
  // completes later, on a later run of `io`, after this frame is gone.
  struct Outcome {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
  };
  auto outcome = std::make_shared<Outcome>();
  boost::asio::co_spawn(io, std::move(coro), [outcome](std::exception_ptr e, T value) {
    outcome->error = e;
    if (!e) outcome->result.emplace(std::move(value));
    outcome->done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!outcome->done && std::chrono::steady_clock::now() < deadline) {
    if (io.stopped()) io.restart();
    io.run_one_for(std::chrono::milliseconds(50));
  }
  if (!outcome->done) throw std::runtime_error("coroutine did not finish in time");
  if (outcome->error) std::rethrow_exception(outcome->error);
  return std::move(*outcome->result);
}

// Lets queued handlers (closes posted by dropped handles) run for a while.
inline void drain(boost::asio::io_context& io,
                  std::chrono::milliseconds d = std::chrono::milliseconds(50)) {
  const auto deadline = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < deadline) {
    if (io.stopped()) io.restart();
    io.run_one_for(std::chrono::milliseconds(5));
  }
}

}  // namespace ze::test
