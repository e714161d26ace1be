// Bounded multi-producer channels (one-shot channels are in oneshot.h).
//
// `make_channel<T>(32)` gives a sender and a receiver. A send waits for room
// (that wait is the back-pressure that reaches the peer through flow
// control) and reports when the receiver is gone. When every sender is
// gone the receiver gets the queued items and then the end. Dropping the
// receiver drops the queued items and wakes every waiting sender.
//
// Thread contract: senders and the receiver may live on different threads
// and executors; each operation locks the channel's mutex briefly. One
// receiver per channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/select.h"
#include "runtime/wait_queue.h"

namespace ze::runtime {

inline constexpr std::size_t kChannelCapacity = 32;

namespace detail {
template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 1;
  std::size_t waiting_for_room = 0;  // senders parked in send()
  std::uint64_t queued = 0;          // items ever queued
  std::uint64_t passed_on = 0;       // items the receiver said it has dealt with
  bool receiver_alive = true;
  WaitQueue readers;  // waiting for an item or the end
  WaitQueue writers;  // waiting for room or the receiver's drop
};
}  // namespace detail

enum class TrySend { sent, full, closed };

// How a send_unless() ended: queued, the receiver gone, or given up.
enum class SendUnless { sent, closed, stopped };

template <class T>
class Receiver;

// Watches for a channel's receiver going away without being a sender: it
// keeps no channel open. For a select (first_ready) beside other waits.
template <class T>
class ClosedWatch {
 public:
  explicit ClosedWatch(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }
  // Senders park on the same queue; a wake-up for room is a spurious one
  // here and the select checks again.
  void watch(const std::shared_ptr<Waker>& waker) {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) {
      waker->wake();
    } else {
      state_->writers.add(waker);
    }
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// Watches for room in a channel, or for its receiver leaving: what a
// waiting send waits for, in a form a select (first_ready) can watch.
template <class T>
class RoomWatch {
 public:
  explicit RoomWatch(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return room_or_gone();
  }
  void watch(const std::shared_ptr<Waker>& waker) {
    std::lock_guard lock(state_->mutex);
    if (room_or_gone()) {
      waker->wake();
    } else {
      state_->writers.add(waker);
    }
  }

 private:
  bool room_or_gone() const { return !state_->receiver_alive || state_->items.size() < state_->capacity; }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// Watches for the receiver having passed on (Receiver::passed_on) every
// item queued before the watch was made, or for its leaving: what
// Sender::passed_on waits for, in a form a select (first_ready) can watch.
template <class T>
class PassedOnWatch {
 public:
  explicit PassedOnWatch(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    target_ = state_->queued;
  }

  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return done();
  }
  void watch(const std::shared_ptr<Waker>& waker) {
    std::lock_guard lock(state_->mutex);
    if (done()) {
      waker->wake();
    } else {
      state_->writers.add(waker);
    }
  }

 private:
  bool done() const { return !state_->receiver_alive || state_->passed_on >= target_; }
  std::shared_ptr<detail::ChannelState<T>> state_;
  std::uint64_t target_ = 0;
};

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      Sender copy(other);
      swap(copy);
    }
    return *this;
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { reset(); }

  explicit operator bool() const { return state_ != nullptr; }

  // Waits for room and queues the value; false when the receiver is gone
  // (the value is dropped).
  asio::awaitable<bool> send(T value) {
    auto state = state_;
    std::unique_lock lock(state->mutex);
    for (;;) {
      if (!state->receiver_alive) co_return false;
      if (state->items.size() < state->capacity) {
        state->items.push_back(std::move(value));
        ++state->queued;
        state->readers.wake_all();
        co_return true;
      }
      ++state->waiting_for_room;
      co_await state->writers.wait(lock);
      lock = std::unique_lock(state->mutex);
      --state->waiting_for_room;
    }
  }

  // As send(), but gives up once `stop` is ready (anything a select
  // watches: ready() and watch(waker)). The stop is looked at before each
  // try, so a value is never queued after the stop was seen. On `closed`
  // and `stopped` the value is left in `value`.
  template <class Stop>
  asio::awaitable<SendUnless> send_unless(T& value, Stop& stop) {
    auto state = state_;
    RoomWatch<T> room(state);
    for (;;) {
      if (stop.ready()) co_return SendUnless::stopped;
      const TrySend tried = try_send_on(*state, value);
      if (tried == TrySend::sent) co_return SendUnless::sent;
      if (tried == TrySend::closed) co_return SendUnless::closed;
      WaitingForRoom waiting(*state);
      co_await first_ready(std::nullopt, stop, room);
    }
  }

  // Queues the value without waiting; on `full` or `closed` it is left in
  // `value`.
  TrySend try_send(T& value) { return try_send_on(*state_, value); }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

  // Completes once the receiver is gone.
  asio::awaitable<void> closed() {
    auto state = state_;
    std::unique_lock lock(state->mutex);
    while (state->receiver_alive) {
      co_await state->writers.wait(lock);
      lock = std::unique_lock(state->mutex);
    }
  }

  // Completes once the receiver has passed on (Receiver::passed_on) every
  // item queued before this call, or is gone. Only for channels whose
  // receiver reports so.
  asio::awaitable<void> passed_on() {
    auto state = state_;
    std::unique_lock lock(state->mutex);
    const std::uint64_t target = state->queued;
    while (state->receiver_alive && state->passed_on < target) {
      co_await state->writers.wait(lock);
      lock = std::unique_lock(state->mutex);
    }
  }

  // A watch on the receiver's drop that does not count as a sender.
  ClosedWatch<T> closed_watch() const { return ClosedWatch<T>(state_); }
  // passed_on() as a watch, for a wait that something else may end first.
  PassedOnWatch<T> passed_on_watch() const { return PassedOnWatch<T>(state_); }

  // Drops this sender now; the last one ends the channel.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->readers.wake_all();
    }
    state_.reset();
  }

  void swap(Sender& other) noexcept { state_.swap(other.state_); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  static TrySend try_send_on(detail::ChannelState<T>& state, T& value) {
    std::lock_guard lock(state.mutex);
    if (!state.receiver_alive) return TrySend::closed;
    if (state.items.size() >= state.capacity) return TrySend::full;
    state.items.push_back(std::move(value));
    ++state.queued;
    state.readers.wake_all();
    return TrySend::sent;
  }

  // Counts a sender parked for room for as long as it is parked, however
  // its wait ends.
  class WaitingForRoom {
   public:
    explicit WaitingForRoom(detail::ChannelState<T>& state) : state_(state) {
      std::lock_guard lock(state_.mutex);
      ++state_.waiting_for_room;
    }
    ~WaitingForRoom() {
      std::lock_guard lock(state_.mutex);
      --state_.waiting_for_room;
    }
    WaitingForRoom(const WaitingForRoom&) = delete;
    WaitingForRoom& operator=(const WaitingForRoom&) = delete;

   private:
    detail::ChannelState<T>& state_;
  };

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  explicit operator bool() const { return state_ != nullptr; }

  // The next item, or nothing once every sender is gone and the queue is
  // empty.
  asio::awaitable<std::optional<T>> recv() {
    auto state = state_;
    std::unique_lock lock(state->mutex);
    for (;;) {
      if (!state->items.empty()) {
        std::optional<T> item(std::move(state->items.front()));
        state->items.pop_front();
        state->writers.wake_all();
        co_return item;
      }
      if (state->senders == 0) co_return std::nullopt;
      co_await state->readers.wait(lock);
      lock = std::unique_lock(state->mutex);
    }
  }

  // An item if one is queued now.
  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(state_->items.front()));
    state_->items.pop_front();
    state_->writers.wake_all();
    return item;
  }

  // The receiver has dealt with the oldest item it took and not yet
  // reported, for senders waiting in passed_on().
  void passed_on() {
    std::lock_guard lock(state_->mutex);
    ++state_->passed_on;
    state_->writers.wake_all();
  }

  // Whether a recv() would complete at once (an item, or the end).
  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return !state_->items.empty() || state_->senders == 0;
  }

  // Whether a sender is parked in send() for want of room: the producer
  // is held back by this receiver and nothing else.
  bool sender_waiting_for_room() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting_for_room > 0;
  }

  // Registers a select's waker, or wakes it now when ready.
  void watch(const std::shared_ptr<Waker>& waker) {
    std::lock_guard lock(state_->mutex);
    if (!state_->items.empty() || state_->senders == 0) {
      waker->wake();
    } else {
      state_->readers.add(waker);
    }
  }

  // Drops the queued items and tells every sender the receiver is gone.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
      state_->writers.wake_all();
    }
    state_.reset();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = kChannelCapacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace ze::runtime
