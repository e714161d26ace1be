// A channel whose producer never waits and whose reader cannot make it hold
// without end: items are queued at once, but only up to a number of bytes.
// An item that would take the queue past that bound, while the reader has
// items unread, ends the channel instead: the reader gets every item queued
// before, then the end, and `fell_behind()` says why it ended. Nothing is
// dropped without the reader learning of it.
//
// The producer says what each item weighs (its object and what it owns); a
// lone item of any weight is always queued, so one large item does not end
// a channel whose reader keeps up.
//
// Thread contract: as runtime::make_channel; one reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/channel.h"

namespace ze::runtime {

namespace detail {
struct QueuedBytes {
  explicit QueuedBytes(std::uint64_t bound) : max(bound) {}
  const std::uint64_t max;
  std::mutex mutex;
  std::uint64_t queued = 0;  // bytes queued and not yet taken
  bool overrun = false;      // the channel ended for want of a reader
};

// An item and the bytes it was charged; no item marks the overrun.
template <class T>
struct Weighed {
  std::optional<T> item;
  std::uint64_t bytes = 0;
};
}  // namespace detail

enum class Push { queued, receiver_gone, overrun };

template <class T>
class ByteBoundedSender {
 public:
  ByteBoundedSender() = default;

  explicit operator bool() const { return static_cast<bool>(sender_); }

  // Queues `item`, weighing `bytes`, without waiting. `overrun`: this item
  // and every later one are not queued, and the reader will be told.
  Push push(T item, std::uint64_t bytes) {
    std::lock_guard lock(account_->mutex);
    if (account_->overrun) return Push::overrun;
    if (account_->queued > 0 && bytes > account_->max - std::min(account_->queued, account_->max)) {
      account_->overrun = true;
      detail::Weighed<T> marker;
      (void)sender_.try_send(marker);
      return Push::overrun;
    }
    detail::Weighed<T> weighed{std::move(item), bytes};
    if (sender_.try_send(weighed) != TrySend::sent) return Push::receiver_gone;
    account_->queued += bytes;
    return Push::queued;
  }

  // Drops this sender now; the last one ends the channel.
  void reset() { sender_.reset(); }

  // One end of a channel make_byte_bounded_channel made.
  ByteBoundedSender(Sender<detail::Weighed<T>> sender, std::shared_ptr<detail::QueuedBytes> account)
      : sender_(std::move(sender)), account_(std::move(account)) {}

 private:
  Sender<detail::Weighed<T>> sender_;
  std::shared_ptr<detail::QueuedBytes> account_;
};

template <class T>
class ByteBoundedReceiver {
 public:
  ByteBoundedReceiver() = default;

  explicit operator bool() const { return static_cast<bool>(receiver_); }

  // The next item, or nothing at the end: every sender gone, or the items
  // queued before an overrun all taken (then fell_behind()).
  asio::awaitable<std::optional<T>> recv() {
    if (fell_behind_) co_return std::nullopt;
    auto weighed = co_await receiver_.recv();
    co_return take(std::move(weighed));
  }

  // An item if one is queued now; nothing also at the end.
  std::optional<T> try_recv() {
    if (fell_behind_) return std::nullopt;
    return take(receiver_.try_recv());
  }

  // Whether the channel ended because its reader fell behind.
  bool fell_behind() const { return fell_behind_; }

  // For selects (first_ready).
  bool ready() const { return fell_behind_ || receiver_.ready(); }
  void watch(const std::shared_ptr<Waker>& waker) {
    if (fell_behind_) {
      waker->wake();
    } else {
      receiver_.watch(waker);
    }
  }

  // Drops the queued items and tells every sender the reader is gone.
  void close() { receiver_.close(); }

  // One end of a channel make_byte_bounded_channel made.
  ByteBoundedReceiver(Receiver<detail::Weighed<T>> receiver, std::shared_ptr<detail::QueuedBytes> account)
      : receiver_(std::move(receiver)), account_(std::move(account)) {}

 private:
  std::optional<T> take(std::optional<detail::Weighed<T>> weighed) {
    if (!weighed) return std::nullopt;
    if (!weighed->item) {
      fell_behind_ = true;
      receiver_.close();
      return std::nullopt;
    }
    {
      std::lock_guard lock(account_->mutex);
      account_->queued -= weighed->bytes;
    }
    return std::move(weighed->item);
  }

  Receiver<detail::Weighed<T>> receiver_;
  std::shared_ptr<detail::QueuedBytes> account_;
  bool fell_behind_ = false;
};

// A channel of at most `max_bytes` queued bytes (beyond a lone item).
template <class T>
std::pair<ByteBoundedSender<T>, ByteBoundedReceiver<T>> make_byte_bounded_channel(std::uint64_t max_bytes) {
  auto [sender, receiver] = make_channel<detail::Weighed<T>>(SIZE_MAX);
  auto account = std::make_shared<detail::QueuedBytes>(max_bytes);
  return {ByteBoundedSender<T>(std::move(sender), account), ByteBoundedReceiver<T>(std::move(receiver), account)};
}

}  // namespace ze::runtime
