// One-shot channels: one value at most, from one sender to one receiver.
//
// The sender learns whether the receiver was still there; the receiver gets
// the value, or nothing once the sender was dropped without sending. Every
// call's cancellation watch makes one, so the state is a single slot beside
// its mutex, made in one allocation; sending, dropping either end and
// closing allocate nothing (a value left unread is destroyed outside the
// lock).
//
// Thread contract: the sender and the receiver may live on different threads
// and executors; each operation locks the state's mutex briefly. Wake-ups
// are posted to each waiter's own executor (see wait_queue.h). One receiver;
// several waits on it at once are allowed (a select in each of two tasks).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/wait_queue.h"

namespace ze::runtime {

namespace detail {
template <class T>
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  WaitQueue readers;  // recv() and selects: waiting for the value or the sender's end
  WaitQueue closed;   // the sender's closed() and watch_closed(): waiting for the receiver's drop

  // A recv() would complete at once. Call with the mutex held.
  bool ready() const { return value.has_value() || !sender_alive; }
};
}  // namespace detail

template <class T>
class OneshotReceiver;
template <class T>
class OneshotSlot;

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  OneshotSender(OneshotSender&& other) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { drop(); }

  // False once the value was sent (or for a default-made sender).
  explicit operator bool() const { return state_ != nullptr; }

  // Hands the value over and spends the sender; false when the receiver is
  // gone or the sender already spent (the value is dropped).
  bool send(T value) {
    if (!state_) return false;
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->sender_alive = false;
    if (!state->receiver_alive) return false;
    state->value.emplace(std::move(value));
    state->readers.wake_all();
    return true;
  }

  // The receiver is gone (true for a spent sender too: nobody will read).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

  // Completes once the receiver is gone. Only on a sender not yet spent.
  asio::awaitable<void> closed() {
    auto state = state_;
    std::unique_lock lock(state->mutex);
    while (state->receiver_alive) {
      co_await state->closed.wait(lock);
      lock = std::unique_lock(state->mutex);
    }
  }

  // Wakes `waker` once the receiver goes while nothing has been sent, at
  // once when it is gone already: how a task learns, without waiting for
  // it, that nobody wants its answer any more. A receiver that goes after
  // the send (or after the sender's drop) wakes nobody. Only on a sender
  // not yet spent.
  void watch_closed(const std::shared_ptr<Waker>& waker) {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) {
      waker->wake();
    } else {
      state_->closed.add(waker);
    }
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  // Dropped without sending: the receiver learns there is nothing to come.
  void drop() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
      state_->readers.wake_all();
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { close(); }

  explicit operator bool() const { return state_ != nullptr; }

  // The value, or nothing once the sender is gone without one (or the value
  // was already taken).
  asio::awaitable<std::optional<T>> recv() {
    auto state = state_;
    std::unique_lock lock(state->mutex);
    while (!state->ready()) {
      co_await state->readers.wait(lock);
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
      state_->readers.add(waker);
    }
  }

  // Tells the sender nobody waits any more; a value already sent is dropped.
  void close() {
    if (!state_) return;
    std::optional<T> dropped;  // destroyed after the unlock
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      if (state_->value) {
        dropped.emplace(std::move(*state_->value));
        state_->value.reset();
      }
      // Only a sender still to send is waiting for this.
      if (state_->sender_alive) state_->closed.wake_all();
    }
    state_.reset();
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  friend class OneshotSlot<T>;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  // Moves the value out, leaving the slot empty (T need not be
  // assignable).
  static std::optional<T> take(detail::OneshotState<T>& state) {
    std::optional<T> value(std::move(state.value));
    state.value.reset();
    return value;
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

// A one-shot whose state lives inside another shared object, which sends
// through the slot itself rather than through a OneshotSender: for a sender
// that lasts as long as the state (a call's cancellation, which may come at
// any time or never) and should cost no allocation of its own. The slot's
// sender is never dropped, so its receiver becomes ready only by a send.
template <class T>
class OneshotSlot {
 public:
  // Sends the value once; false when it was sent already or the receiver is
  // gone (the value is dropped).
  bool send(T value) {
    std::lock_guard lock(state_.mutex);
    if (!state_.sender_alive || !state_.receiver_alive) return false;
    state_.sender_alive = false;
    state_.value.emplace(std::move(value));
    state_.readers.wake_all();
    return true;
  }

  // The receiver; it shares ownership of `owner`, the object that holds
  // this slot. Call once.
  template <class Owner>
  OneshotReceiver<T> receiver(const std::shared_ptr<Owner>& owner) {
    return OneshotReceiver<T>(std::shared_ptr<detail::OneshotState<T>>(owner, &state_));
  }

 private:
  detail::OneshotState<T> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace ze::runtime
