// Waiting on the first of several receivers, biased: when several are
// ready together the earliest in the list wins, and an optional deadline
// fires only when none of them is ready. This is what keeps a progress pump
// from timing out while events are queued, and from skipping queued events
// when the reply is ready at the same moment.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "runtime/wait_queue.h"

namespace ze::runtime {

inline constexpr std::size_t kTimedOut = static_cast<std::size_t>(-1);

// Returns the index of the first ready receiver (one whose recv() would
// complete at once), or kTimedOut when the deadline passed first.
// Receivers must offer ready() and watch(waker).
template <class... Rs>
asio::awaitable<std::size_t> first_ready(std::optional<std::chrono::steady_clock::time_point> deadline,
                                         Rs&... receivers) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    std::size_t index = 0;
    std::size_t found = kTimedOut;
    auto check = [&](auto& receiver) {
      if (found == kTimedOut && receiver.ready()) found = index;
      ++index;
    };
    (check(receivers), ...);
    if (found != kTimedOut) co_return found;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) co_return kTimedOut;

    std::optional<asio::steady_timer> timer;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&](auto handler) {
          // Unarmed until every registration is made: a wake from the first
          // receiver must not resume the coroutine (and free this frame)
          // while the others are still being watched.
          auto slot = asio::get_associated_cancellation_slot(handler);
          auto waker = std::make_shared<Waker>(std::move(handler), false);
          wake_on_cancel(slot, waker);
          if (deadline) {
            timer.emplace(executor, *deadline);
            timer->async_wait([waker](auto) { waker->wake(); });
          }
          (receivers.watch(waker), ...);
          waker->arm();  // the last touch of this frame's state comes before
        },
        asio::use_awaitable);
    if (timer) timer->cancel();
  }
}

}  // namespace ze::runtime
