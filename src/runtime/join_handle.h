// Spawning a task that its owner can wait for or abort.
//
// `spawn(executor, task)` starts the coroutine on a strand of `executor`
// and returns its JoinHandle. `join()` waits for the task's outcome; a
// select (first_ready) can watch the handle beside other waits. `abort()`
// asks the task to stop: its current wait ends, and its next `co_await`
// throws `operation_aborted`, which unwinds it (destructors run, so what
// it owns is released); the handle then reports `JoinError::aborted`. A
// task that finishes before the abort reaches it keeps its outcome.
//
// The handle owns the task: destroying it aborts the task, unless
// `detach()` let it run on alone. Every wait of the runtime's primitives
// (channels, one-shots, the mutex, pipes, selects) and every Asio
// operation ends when aborted.
//
// Thread contract: the handle may be used and destroyed on any thread; the
// task itself always runs on its strand, whatever threads run `executor`,
// so an abort never races the task's own steps.
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>

#include "runtime/oneshot.h"
#include "support/result.h"

namespace ze::runtime {

// Why a task has no outcome.
struct JoinError {
  enum class Kind : std::uint8_t {
    aborted,  // abort() reached it, or it was dropped unrun
    failed,   // an exception escaped it; `what` is its message
  };
  Kind kind = Kind::aborted;
  std::string what;

  friend bool operator==(const JoinError&, const JoinError&) = default;
};

template <class T>
using JoinResult = Result<T, JoinError>;

namespace detail {

struct TaskControl {
  explicit TaskControl(asio::any_io_executor executor) : strand(asio::make_strand(std::move(executor))) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;  // emitted on the strand only
  std::atomic<bool> abort_requested{false};
};

inline JoinError failed_with(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return JoinError{JoinError::Kind::failed, e.what()};
  } catch (...) {
    return JoinError{JoinError::Kind::failed, "unknown exception"};
  }
}

template <class T>
asio::awaitable<JoinResult<T>> outcome_of(asio::awaitable<T> task, const TaskControl& control) {
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      co_return JoinResult<void>{};
    } else {
      co_return co_await std::move(task);
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Whatever unwound an aborted task (operation_aborted from a wait, or an
  // error the body raised on seeing its wait cut short) is the abort.
  if (control.abort_requested.load()) co_return fail(JoinError{});
  co_return fail(failed_with(std::move(error)));
}

// The outcome goes through a one-shot the frame owns: a frame destroyed
// unrun drops it, which join() reads as an abort.
template <class T>
asio::awaitable<void> run_task(asio::awaitable<T> task, std::shared_ptr<TaskControl> control,
                               OneshotSender<JoinResult<T>> outcome) {
  // Aborted before its first step: the body never runs.
  if (control->abort_requested.load()) {
    outcome.send(fail(JoinError{}));
    co_return;
  }
  // Made before the await, not inside it: g++ 12 destroys a by-value
  // coroutine argument twice when the call sits in a co_await expression.
  auto body = outcome_of<T>(std::move(task), *control);
  auto result = co_await std::move(body);
  outcome.send(std::move(result));
}

}  // namespace detail

template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&& other) noexcept {
    if (this != &other) {
      abort();
      control_ = std::move(other.control_);
      outcome_ = std::move(other.outcome_);
    }
    return *this;
  }
  ~JoinHandle() { abort(); }

  explicit operator bool() const { return control_ != nullptr; }

  // Waits for the task's end. Once per handle.
  asio::awaitable<JoinResult<T>> join() {
    auto outcome = co_await outcome_.recv();
    // No outcome: the task was destroyed unrun (its executor shut down).
    if (!outcome) co_return fail(JoinError{});
    co_return std::move(*outcome);
  }

  // For first_ready: ready once join() would complete at once.
  bool ready() const { return outcome_.ready(); }
  void watch(const std::shared_ptr<Waker>& waker) { outcome_.watch(waker); }

  // Asks the task to stop; idempotent, returns at once.
  void abort() {
    if (!control_) return;
    if (control_->abort_requested.exchange(true)) return;
    asio::post(control_->strand, [control = control_] { control->signal.emit(asio::cancellation_type::terminal); });
  }

  // Lets the task run on with nobody to abort or join it.
  void detach() {
    control_.reset();
    outcome_ = {};
  }

 private:
  template <class U>
  friend JoinHandle<U> spawn(asio::any_io_executor executor, asio::awaitable<U> task);
  JoinHandle(std::shared_ptr<detail::TaskControl> control, OneshotReceiver<JoinResult<T>> outcome)
      : control_(std::move(control)), outcome_(std::move(outcome)) {}

  std::shared_ptr<detail::TaskControl> control_;
  OneshotReceiver<JoinResult<T>> outcome_;
};

// Starts `task` on a strand of `executor`. Pass the task as a coroutine
// call's result (`spawn(ex, body(args))`); what it needs must be owned by
// its frame, since it may outlive the caller.
template <class T>
JoinHandle<T> spawn(asio::any_io_executor executor, asio::awaitable<T> task) {
  auto control = std::make_shared<detail::TaskControl>(std::move(executor));
  auto [sender, receiver] = make_oneshot<JoinResult<T>>();
  // The completion handler keeps the signal alive as long as the spawn
  // machinery may reach it through the slot.
  asio::co_spawn(control->strand, detail::run_task<T>(std::move(task), control, std::move(sender)),
                 asio::bind_cancellation_slot(control->signal.slot(), [control](std::exception_ptr) {}));
  return JoinHandle<T>(std::move(control), std::move(receiver));
}

}  // namespace ze::runtime
