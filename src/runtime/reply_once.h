// A one-shot channel for one call's reply: the sender hands over one value
// at most and is spent; the receiver gets that value, or nothing once the
// sender was dropped without sending.
//
// Made for the hottest path of the client, one per call attempt, so it is
// built on its own small state instead of a bounded channel: one allocation
// (the shared state, with the value held in place), and the receiver's wait
// parked right in that state rather than through a shared waker in a wait
// queue. A select (first_ready) may still watch the receiver.
//
// Thread contract: the sender and the receiver may live on different threads
// and executors; each operation locks the state's mutex briefly. A parked
// receiver is resumed on its own executor, never inline in send(): posted
// to it, or, when the sender runs on the receiver's own io_context inside a
// handler that opened a HandlerTail, at the end of that handler (no trip
// through the scheduler). One receiver, and at most one wait on it at a
// time.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/handler_tail.h"
#include "runtime/wait_queue.h"

namespace ze::runtime {

namespace detail {

template <class T>
struct ReplyOnceState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  // The receiver's recv() while it waits.
  std::optional<asio::any_completion_handler<void()>> parked;
  asio::any_io_executor parked_executor;
  // A select watching the receiver; one receiver means one select at a time.
  std::shared_ptr<Waker> watcher;

  // A recv() would complete at once. Call with the mutex held.
  bool ready() const { return value.has_value() || !sender_alive; }

  // Where a resumption waits for the end of the sender's handler.
  TailResumption resumption;

  // Resumes the parked recv(), if any, on its own executor. Call with the
  // mutex held; `self` owns this state.
  void resume_parked(const std::shared_ptr<ReplyOnceState>& self) {
    if (!parked) return;
    auto handler = std::move(*parked);
    parked.reset();
    resumption.resume_or_post(parked_executor, std::move(handler), self);
  }

  // The state became ready: wake whoever waits. Call with the mutex held.
  void wake(const std::shared_ptr<ReplyOnceState>& self) {
    resume_parked(self);
    if (watcher) Waker::wake_joining_tail(std::exchange(watcher, nullptr));
  }
};

}  // namespace detail

template <class T>
class ReplyOnceReceiver;

template <class T>
class ReplyOnceSender {
 public:
  ReplyOnceSender() = default;
  ReplyOnceSender(ReplyOnceSender&& other) noexcept = default;
  ReplyOnceSender& operator=(ReplyOnceSender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ReplyOnceSender() { drop(); }

  // False once the value was sent (or for a default-made sender).
  explicit operator bool() const { return state_ != nullptr; }

  // Hands the value over and spends the sender; false when the receiver is
  // gone (the value is dropped).
  bool send(T value) {
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->sender_alive = false;
    if (!state->receiver_alive) return false;
    state->value.emplace(std::move(value));
    state->wake(state);
    return true;
  }

 private:
  template <class U>
  friend std::pair<ReplyOnceSender<U>, ReplyOnceReceiver<U>> make_reply_once();
  explicit ReplyOnceSender(std::shared_ptr<detail::ReplyOnceState<T>> state) : state_(std::move(state)) {}

  // Dropped without sending: the receiver learns there is nothing to come.
  void drop() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
      state_->wake(state_);
    }
    state_.reset();
  }

  std::shared_ptr<detail::ReplyOnceState<T>> state_;
};

template <class T>
class ReplyOnceReceiver {
 public:
  ReplyOnceReceiver() = default;
  ReplyOnceReceiver(ReplyOnceReceiver&&) noexcept = default;
  ReplyOnceReceiver& operator=(ReplyOnceReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ReplyOnceReceiver() { close(); }

  explicit operator bool() const { return state_ != nullptr; }

  // The value, or nothing once the sender is gone without one (or the value
  // was already taken).
  asio::awaitable<std::optional<T>> recv() {
    auto state = state_;
    std::unique_lock lock(state->mutex);
    while (!state->ready()) {
      co_await park(state, lock);
      lock = std::unique_lock(state->mutex);
    }
    co_return take(*state);
  }

  // The value if it has arrived.
  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    return take(*state_);
  }

  // Whether a recv() would complete at once (the value, or the end).
  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->ready();
  }

  // Registers a select's waker, or wakes it now when ready.
  void watch(const std::shared_ptr<Waker>& waker) {
    std::lock_guard lock(state_->mutex);
    if (state_->ready()) {
      waker->wake();
    } else {
      state_->watcher = waker;
    }
  }

  // Tells the sender nobody waits any more; a value already sent is dropped.
  void close() {
    if (!state_) return;
    std::optional<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->value);
      state_->watcher.reset();
    }
    state_.reset();
  }

 private:
  using State = detail::ReplyOnceState<T>;

  template <class U>
  friend std::pair<ReplyOnceSender<U>, ReplyOnceReceiver<U>> make_reply_once();
  explicit ReplyOnceReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

  static std::optional<T> take(State& state) {
    std::optional<T> value;
    value.swap(state.value);
    return value;
  }

  // Parks until the sender sends or leaves, or the wait is cancelled (a
  // cancelled wait resumes like a spurious wake-up and its next co_await
  // throws). `lock` holds the state's mutex; it is released once the wait is
  // registered, and the caller takes the mutex anew on resumption.
  static auto park(const std::shared_ptr<State>& state, std::unique_lock<std::mutex>& lock) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&state, &lock](auto handler) {
          auto slot = asio::get_associated_cancellation_slot(handler);
          state->parked_executor = asio::get_associated_executor(handler);
          state->parked.emplace(std::move(handler));
          // Only now: the type-erased handler takes the slot over as it is
          // made, and this assignment must be the one that stays.
          if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr<State>(state)](asio::cancellation_type) {
              if (auto s = weak.lock()) {
                std::lock_guard guard(s->mutex);
                s->resume_parked(s);
              }
            });
          }
          // Resumption may run on another thread as soon as the mutex is
          // free: mark the lock released before unlocking.
          lock.release()->unlock();
        },
        asio::use_awaitable);
  }

  std::shared_ptr<State> state_;
};

template <class T>
std::pair<ReplyOnceSender<T>, ReplyOnceReceiver<T>> make_reply_once() {
  auto state = std::make_shared<detail::ReplyOnceState<T>>();
  return {ReplyOnceSender<T>(state), ReplyOnceReceiver<T>(state)};
}

}  // namespace ze::runtime
