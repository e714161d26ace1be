// A fair asynchronous mutex: awaiting the lock parks the coroutine instead
// of blocking its thread, so it may be held across awaits (the session
// cache is held through a whole connect loop, a shared stream through one
// read of its source).
//
// Fair: the lock goes to waiters in the order they queued, handed over
// directly on release, so a newcomer never overtakes a waiter and a reader
// that re-locks at once cannot starve the others.
//
// A waiter can leave the line. `enqueue()` returns the place in line as a
// `Waiter`, which a select (first_ready) can watch beside a cancellation;
// dropping the Waiter leaves the line, and a Waiter dropped after the lock
// was handed to it but before `take()` passes the lock on to the next, so a
// caller cancelled at that very moment never strands the lock.
//
// Thread contract: every operation may run on any thread and executor; the
// state sits behind a std::mutex held briefly. Guards and Waiters share the
// state, so they may outlive the AsyncMutex object itself.
#pragma once

#include <cassert>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/select.h"
#include "runtime/wait_queue.h"

namespace ze::runtime {

class AsyncMutex {
  struct Place {
    bool granted = false;  // the lock is this place's; it only needs take()
    bool taken = false;    // a Guard holds it
    WaitQueue wakers;
  };
  struct State {
    std::mutex mutex;
    bool locked = false;  // held by a Guard, or granted to a place not yet taken
    std::deque<std::shared_ptr<Place>> line;

    // Hands the lock to the first place in line, or frees it. Call with
    // `mutex` held.
    void pass_on() {
      if (line.empty()) {
        locked = false;
        return;
      }
      auto next = std::move(line.front());
      line.pop_front();
      next->granted = true;
      next->wakers.wake_all();
    }
  };

 public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Holds the lock; releases it (to the next in line) when destroyed.
  // Movable, so it can be returned.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Guard() { unlock(); }

    explicit operator bool() const { return state_ != nullptr; }

    void unlock() {
      if (!state_) return;
      auto state = std::move(state_);
      std::lock_guard lock(state->mutex);
      state->pass_on();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // A place in line. Movable, not copyable; one owner.
  class Waiter {
   public:
    Waiter() = default;
    Waiter(Waiter&&) noexcept = default;
    Waiter& operator=(Waiter&& other) noexcept {
      if (this != &other) {
        leave();
        state_ = std::move(other.state_);
        place_ = std::move(other.place_);
      }
      return *this;
    }
    ~Waiter() { leave(); }

    // Whether the lock has been handed to this place (take() is immediate).
    bool ready() const {
      std::lock_guard lock(state_->mutex);
      return place_->granted;
    }

    // Registers a select's waker, or wakes it now when the lock is here.
    void watch(const std::shared_ptr<Waker>& waker) {
      std::lock_guard lock(state_->mutex);
      if (place_->granted) {
        waker->wake();
      } else {
        place_->wakers.add(waker);
      }
    }

    // The lock; only once ready(). The Waiter is spent afterwards.
    Guard take() {
      {
        std::lock_guard lock(state_->mutex);
        assert(place_->granted && !place_->taken);
        place_->taken = true;
      }
      place_.reset();
      return Guard(std::move(state_));
    }

    // Waits for this place's turn and takes the lock.
    asio::awaitable<Guard> acquire() {
      {
        std::unique_lock lock(state_->mutex);
        while (!place_->granted) {
          co_await place_->wakers.wait(lock);
          lock = std::unique_lock(state_->mutex);
        }
      }
      co_return take();
    }

    // Leaves the line now; a lock already handed here goes to the next.
    void leave() {
      if (!place_) return;
      auto state = std::move(state_);
      auto place = std::move(place_);
      std::lock_guard lock(state->mutex);
      if (place->taken) return;
      if (place->granted) {
        state->pass_on();
      } else {
        std::erase(state->line, place);
      }
    }

   private:
    friend class AsyncMutex;
    Waiter(std::shared_ptr<State> state, std::shared_ptr<Place> place)
        : state_(std::move(state)), place_(std::move(place)) {}
    std::shared_ptr<State> state_;
    std::shared_ptr<Place> place_;
  };

  // Queues for the lock now (the order of enqueue() calls is the order of
  // hand-over) without waiting. A free lock with nobody in line is handed
  // to the new place at once.
  Waiter enqueue() {
    auto place = std::make_shared<Place>();
    std::lock_guard lock(state_->mutex);
    if (!state_->locked) {
      state_->locked = true;
      place->granted = true;
    } else {
      state_->line.push_back(place);
    }
    return Waiter(state_, std::move(place));
  }

  // Queues and waits for the lock.
  asio::awaitable<Guard> lock() {
    Waiter waiter = enqueue();
    co_return co_await waiter.acquire();
  }

  // Queues and waits for the lock unless `stop` (anything a select
  // watches) is ready first: then nothing, and the place in line is left.
  template <class Stop>
  asio::awaitable<std::optional<Guard>> lock_unless(Stop& stop) {
    Waiter waiter = enqueue();
    if (co_await first_ready(std::nullopt, stop, waiter) == 0) co_return std::nullopt;
    co_return waiter.take();
  }

  // The lock if it is free and nobody waits for it.
  std::optional<Guard> try_lock() {
    std::lock_guard lock(state_->mutex);
    if (state_->locked) return std::nullopt;
    state_->locked = true;
    return Guard(state_);
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace ze::runtime
