// Parking coroutines on a condition that another thread makes true.
//
// The runtime's channels, one-shots, mutex and pipes are each a small state
// behind a std::mutex plus one or two WaitQueues. A coroutine checks its
// condition under the mutex and, when it does not hold, parks on the queue;
// whoever changes the state wakes the queue. Wake-ups are posted to each
// waiter's own executor, never run inline under the mutex, and may be
// spurious: waiters re-check their condition in a loop.
//
// Only runtime code includes this header (it brings Asio with it).
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/handler_tail.h"

namespace ze::runtime {

namespace asio = boost::asio;

// One parked coroutine; it may be registered on several queues (a select)
// and is resumed once, by the first queue that wakes it.
class Waker {
 public:
  // Keeps the handler's own executor: resumption is posted there. A waker
  // made unarmed only records a wake until arm(): a select registers it on
  // several queues, and the coroutine must not resume (and free the frame
  // the registration reads) before the last registration is done.
  template <class Handler>
  explicit Waker(Handler handler, bool armed = true)
      : executor_(asio::get_associated_executor(handler)), handler_(std::move(handler)), armed_(armed) {}

  void wake() {
    std::optional<asio::any_completion_handler<void()>> handler;
    {
      std::lock_guard lock(mutex_);
      if (!armed_) {
        pending_ = true;
        return;
      }
      handler.swap(handler_);
    }
    resume(std::move(handler));
  }

  // As wake(), but the resumption joins the handler's tail when the waker's
  // executor is that of the io_context whose tail is open on this thread
  // (see handler_tail.h); `self` owns the waker.
  static void wake_joining_tail(std::shared_ptr<Waker> self) {
    std::optional<asio::any_completion_handler<void()>> handler;
    {
      std::lock_guard lock(self->mutex_);
      if (!self->armed_) {
        self->pending_ = true;
        return;
      }
      handler.swap(self->handler_);
    }
    if (!handler || !*handler) return;
    Waker& waker = *self;
    waker.resumption_.resume_or_post(waker.executor_, std::move(*handler), std::move(self));
  }

  // Allows resumption; a wake recorded before resumes now.
  void arm() {
    std::optional<asio::any_completion_handler<void()>> handler;
    {
      std::lock_guard lock(mutex_);
      armed_ = true;
      if (pending_) handler.swap(handler_);
    }
    resume(std::move(handler));
  }

  // Already woken (by this queue or another one of a select).
  bool spent() {
    std::lock_guard lock(mutex_);
    return !handler_ || pending_;
  }

 private:
  void resume(std::optional<asio::any_completion_handler<void()>> handler) {
    if (handler && *handler) {
      asio::post(executor_, [h = std::move(*handler)]() mutable { std::move(h)(); });
    }
  }

  std::mutex mutex_;
  asio::any_io_executor executor_;
  std::optional<asio::any_completion_handler<void()>> handler_;
  bool armed_;
  bool pending_ = false;
  TailResumption resumption_;  // see wake_joining_tail
};

// A cancelled waiter (an aborted task, the losing side of `||`) is woken
// like a spurious wake-up: it resumes, and its next co_await throws
// operation_aborted, so no wait of the runtime outlives a cancellation.
template <class Slot>
void wake_on_cancel(Slot& slot, const std::shared_ptr<Waker>& waker) {
  if (!slot.is_connected()) return;
  slot.assign([weak = std::weak_ptr<Waker>(waker)](asio::cancellation_type) {
    if (auto w = weak.lock()) w->wake();
  });
}

class WaitQueue {
 public:
  // Parks until the next wake-up. `lock` holds the owner's mutex; the waiter
  // is queued, then the lock released; on resumption the caller takes the
  // mutex again with a fresh lock (`co_await q.wait(lock); lock =
  // std::unique_lock(mutex);`).
  auto wait(std::unique_lock<std::mutex>& lock) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, &lock](auto handler) {
          auto slot = asio::get_associated_cancellation_slot(handler);
          auto waker = std::make_shared<Waker>(std::move(handler));
          wake_on_cancel(slot, waker);
          push(std::move(waker));
          // The waiter may be resumed on another thread the moment the mutex
          // is free, and it re-locks through this same unique_lock: mark it
          // released before unlocking, never after.
          lock.release()->unlock();
          // (The caller takes the mutex anew: `lock = std::unique_lock(m)`.)
        },
        asio::use_awaitable);
  }

  // Registers a waker shared with other queues (see select.h). Call with
  // the owner's mutex held. A select woken through another queue leaves its
  // waker here; those are dropped now, so a queue that is watched on every
  // pass of a loop but rarely woken (a consumer that never leaves) does not
  // grow without bound.
  void add(std::shared_ptr<Waker> waker) {
    if (first_ && first_->spent()) first_.reset();
    std::erase_if(more_, [](const std::shared_ptr<Waker>& w) { return w->spent(); });
    push(std::move(waker));
  }

  // Wakes every parked waiter, oldest first. Call with the owner's mutex
  // held.
  void wake_all() {
    std::shared_ptr<Waker> first = std::move(first_);
    std::vector<std::shared_ptr<Waker>> more;
    more.swap(more_);
    if (first) first->wake();
    for (auto& waiter : more) waiter->wake();
  }

  bool empty() const { return !first_ && more_.empty(); }

 private:
  // The first waiter goes in first_ while more_ is empty, so first_ is
  // always the oldest and wake_all keeps the arrival order.
  void push(std::shared_ptr<Waker> waker) {
    if (!first_ && more_.empty()) {
      first_ = std::move(waker);
    } else {
      more_.push_back(std::move(waker));
    }
  }

  // A queue made for one call (its cancellation watch) sees a single waiter
  // in its life; holding that one in place spares the vector an allocation
  // per call, which only a long-lived queue would amortise.
  std::shared_ptr<Waker> first_;
  std::vector<std::shared_ptr<Waker>> more_;
};

}  // namespace ze::runtime
