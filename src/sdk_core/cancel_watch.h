// What a call body watches to learn that its caller gave up.
//
// A cancelled Python call abandons its body: the body stops waiting for a
// reply, cuts its backoff short and starts no further attempt. The stream of
// an attempt in flight is let go at once, so the platform sees the client
// stop.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_executor.hpp>

#include <atomic>
#include <functional>
#include <memory>

#include "runtime/oneshot.h"
#include "sdk_core/completion.h"
#include "sdk_core/errors/sdk_error.h"
#include "sdk_core/exit_cancels.h"

namespace ze::core {

class CancelWatch {
 public:
  // Registers with the caller's cancellation; construct it once per call,
  // on the runtime, before the body's first wait. One allocation: the
  // one-shot's state, which is also what the caller's cancellation holds.
  explicit CancelWatch(CallCancel& cancel) : fired_(std::make_shared<Fired>()) {
    receiver_ = fired_->slot.receiver(fired_);
    cancel.on_cancel(std::shared_ptr<CallCancel::Target>(fired_));
  }

  // True once the caller has cancelled, even before the runtime has run the
  // cancellation (CallCancel::mark_requested).
  bool cancelled() const { return receiver_.ready() || fired_->marked.load(std::memory_order_acquire); }

  // For runtime::first_ready: ready once the caller has cancelled.
  runtime::OneshotReceiver<bool>& receiver() { return receiver_; }

  // cancelled() for code that may outlive the watch and holds no reference
  // to it (a call task deciding whether to send): false once the call's
  // cancellation state is gone.
  std::function<bool()> probe() const {
    return [fired = std::weak_ptr<Fired>(fired_)] {
      const auto state = fired.lock();
      return state && (state->requested.load(std::memory_order_acquire) ||
                       state->marked.load(std::memory_order_acquire));
    };
  }

  // Runs `then` on `executor` once the caller has cancelled; never if it
  // does not. It may outlive the watch.
  template <class F>
  void on_cancel(const boost::asio::any_io_executor& executor, F then) {
    // Weak: the waker waits in the state it would otherwise keep alive.
    receiver_.watch(std::make_shared<runtime::Waker>(boost::asio::bind_executor(
        executor, [fired = std::weak_ptr<Fired>(fired_), then = std::move(then)]() mutable {
          const auto state = fired.lock();
          if (state && state->requested.load(std::memory_order_acquire)) then();
        })));
  }

  // The outcome of an abandoned body. Nobody reads it: the caller that
  // cancelled has stopped listening.
  static SdkError abandoned() {
    return SdkError(sdk_error::Rpc{rpc::error::Cancelled{"the caller cancelled the call"}});
  }

 private:
  // The slot has no sender to drop, so only a cancel wakes the receiver:
  // the caller's cancellation going away unused is no cancel.
  struct Fired final : CallCancel::Target {
    runtime::OneshotSlot<bool> slot;
    std::atomic<bool> marked{false};
    std::atomic<bool> requested{false};
    void cancel_requested() override {
      requested.store(true, std::memory_order_release);
      slot.send(true);
    }
    void cancel_marked() override { marked.store(true, std::memory_order_release); }
  };

  std::shared_ptr<Fired> fired_;
  runtime::OneshotReceiver<bool> receiver_;
};

// What a call site holds for work that nothing but the process's exit gives
// up: it runs to its end once started, whoever waits for it (a start or
// restore whose progress stream is handed out, which the platform carries
// out whether or not anyone reads). The exit gives it up as it gives up a
// pending call. Every other call site names the watch that gives it up.
// Made on the runtime, before the work's first wait.
class RunsToItsEnd {
 public:
  RunsToItsEnd() : cancel_(std::make_shared<CallCancel>()), watch_(*cancel_) { give_up_at_exit(cancel_); }
  RunsToItsEnd(const RunsToItsEnd&) = delete;
  RunsToItsEnd& operator=(const RunsToItsEnd&) = delete;

  CancelWatch* watch() { return &watch_; }

 private:
  std::shared_ptr<CallCancel> cancel_;
  CancelWatch watch_;
};

}  // namespace ze::core
