// An asynchronous mutex: awaiting the lock parks the coroutine instead of
// blocking its thread, so it may be held across awaits (the session cache
// is held through a whole connect loop).
#pragma once

#include <mutex>
#include <utility>

#include "runtime/wait_queue.h"

namespace ze::runtime {

class AsyncMutex {
 public:
  // Releases the lock when destroyed; movable, so it can be returned.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      if (mutex_) std::exchange(mutex_, nullptr)->release();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_ = nullptr;
  };

  // The mutex must outlive every guard and every pending lock().
  asio::awaitable<Guard> lock() {
    std::unique_lock lock(mutex_);
    while (locked_) {
      co_await waiters_.wait(lock);
      lock = std::unique_lock(mutex_);
    }
    locked_ = true;
    co_return Guard(this);
  }

  bool try_lock_for_test() {
    std::lock_guard lock(mutex_);
    return !locked_;
  }

 private:
  void release() {
    std::lock_guard lock(mutex_);
    locked_ = false;
    waiters_.wake_all();
  }

  std::mutex mutex_;
  bool locked_ = false;
  WaitQueue waiters_;
};

}  // namespace ze::runtime
