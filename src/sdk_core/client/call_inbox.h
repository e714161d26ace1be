// Call starts handed to a client's home worker from other threads.
//
// A start posted straight to the worker's event queue takes that queue's
// lock on the caller's thread, and the post that wakes the worker does its
// wake-up system call with the lock still held; the worker, woken at once,
// then sleeps on the lock. With many calls started in one turn of an event
// loop that happened for most of them. Here the starts queue under a lock
// of their own, held only to append, and one post per batch runs them all
// on the worker, where the call's coroutine frames are also made and freed.
//
// Starts of one inbox run in the order they were submitted. A start may run
// before work the same thread posted to the worker after the batch's first
// start (a call started later in the same turn); calls started together
// are concurrent anyway.
#pragma once

#include <boost/asio/io_context.hpp>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ze::core {

class CallInbox : public std::enable_shared_from_this<CallInbox> {
 public:
  // Runs `start()` on `home`: at once when called on `home`'s own thread,
  // else with the next batch. Once the runtime is stopped a queued start
  // never runs and is never destroyed, like any late work. Any thread.
  template <class Start>
  void submit(boost::asio::io_context& home, Start start) {
    if (home.get_executor().running_in_this_thread()) {
      start();
      return;
    }
    enqueue(home, std::make_unique<StartOf<Start>>(std::move(start)));
  }

 private:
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

  void enqueue(boost::asio::io_context& home, std::unique_ptr<Job> job);
  void run_batch();

  std::mutex mu_;
  std::vector<std::unique_ptr<Job>> jobs_;  // guarded by mu_
  std::vector<std::unique_ptr<Job>> spare_;  // the worker's, between batches
};

}  // namespace ze::core
