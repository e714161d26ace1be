// Call starts handed to a client's home worker from other threads.
//
// A start posted straight to the worker's event queue takes that queue's
// lock on the caller's thread, and the post that wakes the worker does its
// wake-up system call with the lock still held; the worker, woken at once,
// then sleeps on the lock. With many calls started in one turn of an event
// loop that happened for most of them. Here the starts queue under a lock
// of their own, held only to append, and one wake per batch runs them all
// on the worker, where the call's coroutine frames are also made and freed.
//
// The first batch reaches the worker through its event queue; from then on
// the worker watches an eventfd of the inbox, and a batch costs the caller
// one write to it, made with no lock held, instead of a post. While the
// watch is armed the inbox counts as work of `home` (its run() does not
// return); destroying the inbox lets go of it. Destroy an inbox before its
// `home`.
//
// Starts of one inbox run in the order they were submitted. A start may run
// before work the same thread posted to the worker after the batch's first
// start (a call started later in the same turn); calls started together
// are concurrent anyway.
//
// A thread that starts calls in bursts (an event loop, whose one turn may
// start many) can hold the wakes back (WakeDeferral) and write them once at
// the end of the burst (DeferredWakes::wake_all): woken at the first start,
// the worker would take that start alone and sleep again before the next.
#pragma once

#include <boost/asio/io_context.hpp>

#include <memory>
#include <utility>
#include <vector>

namespace ze::core {

class CallInbox {
 public:
  CallInbox();
  // Any thread; the worker's watch lets go on its next turn.
  ~CallInbox();
  CallInbox(const CallInbox&) = delete;
  CallInbox& operator=(const CallInbox&) = delete;

  // Runs `start()` on `home`: at once when called on `home`'s own thread,
  // else with the next batch. One inbox serves one `home` for its life.
  // Once the runtime is stopped a queued start never runs and is never
  // destroyed, like any late work. Any thread.
  template <class Start>
  void submit(boost::asio::io_context& home, Start start) {
    if (home.get_executor().running_in_this_thread()) {
      start();
      return;
    }
    enqueue(home, std::make_unique<StartOf<Start>>(std::move(start)));
  }

 private:
  friend class DeferredWakes;
  struct Job {
    virtual ~Job() = default;
    virtual void run() = 0;
  };
  template <class Start>
  struct StartOf final : Job {
    explicit StartOf(Start s) : start(std::move(s)) {}
    void run() override { start(); }
    Start start;
  };
  class Queue;

  void enqueue(boost::asio::io_context& home, std::unique_ptr<Job> job);

  // Shared with the work the inbox has on its worker (a posted batch, the
  // armed watch), so it outlives the inbox until that work has run.
  std::shared_ptr<Queue> queue_;
};

// The wakes that starts submitted on one thread owe their inboxes' workers
// while a WakeDeferral is open on that thread: each inbox owes at most one,
// and it keeps the inbox's queue alive until written. Owned and used by that
// one thread.
class DeferredWakes {
 public:
  DeferredWakes() = default;
  ~DeferredWakes() { wake_all(); }
  DeferredWakes(const DeferredWakes&) = delete;
  DeferredWakes& operator=(const DeferredWakes&) = delete;

  bool empty() const { return owed_.empty(); }
  // Writes every wake held back: each worker then runs the starts queued
  // for it so far in one batch.
  void wake_all();

 private:
  friend class CallInbox;
  struct Owed {
    std::shared_ptr<CallInbox::Queue> queue;
    boost::asio::io_context* home;
  };
  void owe(std::shared_ptr<CallInbox::Queue> queue, boost::asio::io_context& home);

  std::vector<Owed> owed_;
};

// While it lives, a start submitted on this thread that would wake its
// inbox's worker leaves the wake owed in `into` instead. Starts on the
// worker's own thread run at once, as ever. Nests; the innermost holds.
class WakeDeferral {
 public:
  explicit WakeDeferral(DeferredWakes& into);
  ~WakeDeferral();
  WakeDeferral(const WakeDeferral&) = delete;
  WakeDeferral& operator=(const WakeDeferral&) = delete;

 private:
  DeferredWakes* previous_;
};

}  // namespace ze::core
