// A counting semaphore for coroutines: acquiring parks the coroutine until
// enough permits are free, and closing it wakes every waiter with a refusal.
// An upload bounds the bytes it has announced but not yet resolved with it.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/wait_queue.h"

namespace ze::runtime {

class Semaphore {
 public:
  // Permits taken from a semaphore, given back when destroyed. The
  // semaphore must outlive them.
  class Permits {
   public:
    Permits() = default;
    Permits(Permits&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), count_(std::exchange(other.count_, 0)) {}
    Permits& operator=(Permits&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        count_ = std::exchange(other.count_, 0);
      }
      return *this;
    }
    ~Permits() { release(); }
    std::size_t count() const { return count_; }
    void release() {
      if (owner_) std::exchange(owner_, nullptr)->give_back(std::exchange(count_, 0));
    }

   private:
    friend class Semaphore;
    Permits(Semaphore* owner, std::size_t count) : owner_(owner), count_(count) {}
    Semaphore* owner_ = nullptr;
    std::size_t count_ = 0;
  };

  explicit Semaphore(std::size_t permits) : available_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits until `count` permits are free and takes them; nullopt once the
  // semaphore is closed. Waiters are woken together and race for the
  // permits, so `count` must not exceed the semaphore's size.
  asio::awaitable<std::optional<Permits>> acquire(std::size_t count) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (closed_) co_return std::nullopt;
      if (available_ >= count) {
        available_ -= count;
        co_return Permits(this, count);
      }
      co_await waiters_.wait(lock);
      lock = std::unique_lock(mutex_);
    }
  }

  // Refuses every pending and later acquire; permits already taken may
  // still be given back.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waiters_.wake_all();
  }

  std::size_t available() const {
    std::lock_guard lock(mutex_);
    return available_;
  }

 private:
  void give_back(std::size_t count) {
    std::lock_guard lock(mutex_);
    available_ += count;
    waiters_.wake_all();
  }

  mutable std::mutex mutex_;
  std::size_t available_;
  bool closed_ = false;
  WaitQueue waiters_;
};

}  // namespace ze::runtime
