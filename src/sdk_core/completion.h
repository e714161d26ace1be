// How an asynchronous core operation reports back to whoever started it.
//
// An entry point takes a Completion<T>, starts its work on the runtime and
// returns at once. The work calls the completion exactly once, on a runtime
// thread, with the value or the SdkError. The caller may give up at any
// time through the completion's CallCancel; the work registers what stops
// it and should then finish soon (the outcome of a cancelled call is still
// delivered, and the caller drops it).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "sdk_core/errors/sdk_error.h"
#include "support/result.h"

namespace ze::core {

// A one-shot cancellation request shared by a call's caller and its work.
// Thread-safe.
class CallCancel {
 public:
  // What stops the work, shared between the work and this request: unlike
  // a std::function handler (whose captures of shared state take an
  // allocation of their own), registering one costs nothing. Runs as a
  // handler does.
  class Target {
   public:
    virtual ~Target() = default;
    virtual void cancel_requested() = 0;
    // cancel() is on its way (mark_requested): on the caller's thread,
    // before the runtime runs it. Must not block or run the work.
    virtual void cancel_marked() {}
  };

  // Registers what stops the work. Runs at once, on the calling thread,
  // when cancellation was already requested; otherwise later, on the
  // thread that calls cancel() (a runtime thread: the binding posts it). A
  // second registration, of either kind, replaces the first.
  void on_cancel(std::function<void()> handler) {
    std::unique_lock lock(mu_);
    if (cancelled_) {
      lock.unlock();
      if (handler) handler();
      return;
    }
    handler_ = std::move(handler);
    target_.reset();
  }
  void on_cancel(std::shared_ptr<Target> target) {
    std::unique_lock lock(mu_);
    if (cancelled_) {
      lock.unlock();
      if (target) target->cancel_requested();
      return;
    }
    target_ = target;
    handler_ = nullptr;
    const bool marked = requested_;
    lock.unlock();
    if (marked && target) target->cancel_marked();
  }

  // Requests cancellation; the registered handler runs once.
  void cancel() {
    std::function<void()> handler;
    std::shared_ptr<Target> target;
    {
      std::lock_guard lock(mu_);
      if (cancelled_) return;
      cancelled_ = true;
      handler.swap(handler_);
      target.swap(target_);
    }
    if (handler) handler();
    if (target) target->cancel_requested();
  }

  // The caller's side, on its own thread, when cancel() itself is posted to
  // the runtime: cancelled() answers true from now on, so work that looks
  // at its caller before it goes on (a conversion, a body whose transport
  // was just built) stops even while the worker that would run cancel() is
  // busy with that very work. The handler still runs in cancel().
  void mark_requested() {
    std::shared_ptr<Target> target;
    {
      std::lock_guard lock(mu_);
      if (cancelled_ || requested_) return;
      requested_ = true;
      target = target_;
    }
    if (target) target->cancel_marked();
  }

  bool cancelled() const {
    std::lock_guard lock(mu_);
    return cancelled_ || requested_;
  }

 private:
  mutable std::mutex mu_;
  bool cancelled_ = false;
  bool requested_ = false;
  std::function<void()> handler_;  // at most one of handler_ and target_
  std::shared_ptr<Target> target_;
};

template <class T>
class Completion {
 public:
  using Outcome = Result<T, SdkError>;
  using Handler = std::function<void(Outcome)>;

  Completion(Handler handler, std::shared_ptr<CallCancel> cancel)
      : handler_(std::move(handler)), cancel_(std::move(cancel)) {
    if (!cancel_) cancel_ = std::make_shared<CallCancel>();
  }

  // Delivers the outcome. Call once; later calls do nothing.
  void operator()(Outcome outcome) {
    if (!handler_) return;
    Handler h = std::move(handler_);
    handler_ = nullptr;
    h(std::move(outcome));
  }

  // The caller's cancellation request; never null.
  CallCancel& cancel() const { return *cancel_; }
  const std::shared_ptr<CallCancel>& cancel_ptr() const { return cancel_; }

 private:
  Handler handler_;
  std::shared_ptr<CallCancel> cancel_;
};

}  // namespace ze::core
