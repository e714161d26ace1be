// An in-memory byte pipe with a fixed buffer (64 KiB for byte lanes): the
// writer waits for room, the reader for bytes. Either end can finish (the
// reader then sees the end after the buffered bytes) or abort (both ends
// fail at once and buffered bytes are dropped), which is how a byte lane
// tells a clean end of data from a broken one. A write may be given up
// while it waits for room (write_unless): what it had not put in the pipe by
// then stays out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>

#include "runtime/select.h"
#include "runtime/wait_queue.h"

namespace ze::runtime {

inline constexpr std::size_t kBytePipeCapacity = 64 * 1024;

// `stopped` only from write_unless.
enum class PipeStatus { ok, finished, aborted, stopped };

class BytePipe {
 public:
  explicit BytePipe(std::size_t capacity = kBytePipeCapacity) : capacity_(capacity) {}

  // Writes every byte, waiting for room as needed. `aborted` when either end
  // aborted or the reader is gone; `finished` when the write side was
  // already finished.
  asio::awaitable<PipeStatus> write(std::span<const std::uint8_t> bytes) {
    std::unique_lock lock(mutex_);
    while (!bytes.empty()) {
      if (aborted_ || reader_gone_) co_return PipeStatus::aborted;
      if (write_finished_) co_return PipeStatus::finished;
      const std::size_t room = capacity_ - buffer_.size();
      if (room == 0) {
        co_await writers_.wait(lock);
        lock = std::unique_lock(mutex_);
        continue;
      }
      const std::size_t n = std::min(room, bytes.size());
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      bytes = bytes.subspan(n);
      readers_.wake_all();
    }
    co_return PipeStatus::ok;
  }

  // As write(), but gives up once `stop` is ready (anything a select
  // watches: ready() and watch(waker)): `stopped`, and the bytes not yet in
  // the pipe stay out of it. The stop is looked at before each take, so no
  // byte goes in after the stop was seen; those taken before go on.
  // `taken(n)` runs for each take, before its n bytes reach the reader.
  template <class Stop, class Taken = decltype([](std::size_t) {})>
  asio::awaitable<PipeStatus> write_unless(std::span<const std::uint8_t> bytes, Stop& stop, Taken taken = {}) {
    RoomWatch room(*this);
    for (;;) {
      if (stop.ready()) co_return PipeStatus::stopped;
      const PipeStatus status = take(bytes, taken);
      if (status != PipeStatus::ok || bytes.empty()) co_return status;
      const std::size_t woken = co_await first_ready(std::nullopt, stop, room);
      static_cast<void>(woken);
    }
  }

  // Reads up to `into.size()` bytes (at least one unless the pipe ended).
  // Returns the count; 0 with `finished` at the clean end, or `aborted`.
  struct ReadResult {
    std::size_t count;
    PipeStatus status;
  };
  asio::awaitable<ReadResult> read(std::span<std::uint8_t> into) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (aborted_) co_return ReadResult{0, PipeStatus::aborted};
      if (!buffer_.empty()) {
        const std::size_t n = std::min(into.size(), buffer_.size());
        std::copy_n(buffer_.begin(), n, into.begin());
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
        writers_.wake_all();
        co_return ReadResult{n, PipeStatus::ok};
      }
      if (write_finished_) co_return ReadResult{0, PipeStatus::finished};
      co_await readers_.wait(lock);
      lock = std::unique_lock(mutex_);
    }
  }

  // The writer is done: the reader gets the buffered bytes, then the end.
  void finish() {
    std::lock_guard lock(mutex_);
    write_finished_ = true;
    readers_.wake_all();
  }

  // The reader is gone: writers fail from now on.
  void close_read() {
    std::lock_guard lock(mutex_);
    reader_gone_ = true;
    buffer_.clear();
    writers_.wake_all();
  }

  // Something broke: both ends fail, buffered bytes are dropped.
  void abort() {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    buffer_.clear();
    readers_.wake_all();
    writers_.wake_all();
  }

 private:
  class ReaderGoneWatch;

 public:
  // Ready once the reader is gone (or the pipe aborted), in a form a select
  // (first_ready) can watch: for a writer that must notice without writing.
  ReaderGoneWatch reader_gone_watch();

 private:
  // Room to write, or an end that fails the write: what a waiting write
  // waits for, in a form a select (first_ready) can watch.
  class RoomWatch {
   public:
    explicit RoomWatch(BytePipe& pipe) : pipe_(pipe) {}
    bool ready() const {
      std::lock_guard lock(pipe_.mutex_);
      return pipe_.room_or_ended();
    }
    void watch(const std::shared_ptr<Waker>& waker) {
      std::lock_guard lock(pipe_.mutex_);
      if (pipe_.room_or_ended()) {
        waker->wake();
      } else {
        pipe_.writers_.add(waker);
      }
    }

   private:
    BytePipe& pipe_;
  };

  class ReaderGoneWatch {
   public:
    explicit ReaderGoneWatch(BytePipe& pipe) : pipe_(pipe) {}
    bool ready() const {
      std::lock_guard lock(pipe_.mutex_);
      return pipe_.reader_gone_ || pipe_.aborted_;
    }
    // Writers park on the same queue; a wake for room is a spurious one
    // here and the select checks again.
    void watch(const std::shared_ptr<Waker>& waker) {
      std::lock_guard lock(pipe_.mutex_);
      if (pipe_.reader_gone_ || pipe_.aborted_) {
        waker->wake();
      } else {
        pipe_.writers_.add(waker);
      }
    }

   private:
    BytePipe& pipe_;
  };

  // Call with mutex_ held.
  bool room_or_ended() const { return aborted_ || reader_gone_ || write_finished_ || buffer_.size() < capacity_; }

  // Moves as much of `bytes` into the buffer as fits now, leaving the rest
  // in `bytes`; tells `taken` how much first.
  template <class Taken>
  PipeStatus take(std::span<const std::uint8_t>& bytes, Taken& taken) {
    std::lock_guard lock(mutex_);
    if (aborted_ || reader_gone_) return PipeStatus::aborted;
    if (write_finished_) return PipeStatus::finished;
    const std::size_t n = std::min(capacity_ - buffer_.size(), bytes.size());
    if (n == 0) return PipeStatus::ok;
    taken(n);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    bytes = bytes.subspan(n);
    readers_.wake_all();
    return PipeStatus::ok;
  }

  std::mutex mutex_;
  std::deque<std::uint8_t> buffer_;
  std::size_t capacity_;
  bool write_finished_ = false;
  bool reader_gone_ = false;
  bool aborted_ = false;
  WaitQueue readers_;
  WaitQueue writers_;
};

inline BytePipe::ReaderGoneWatch BytePipe::reader_gone_watch() { return ReaderGoneWatch(*this); }

}  // namespace ze::runtime
