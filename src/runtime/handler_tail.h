// Work a handler leaves for its own end, instead of posting it.
//
// A post made while other handlers are queued makes the scheduler poll its
// reactor without waiting (one system call) before it runs the next
// handler. Work that only has to happen after the current handler's own
// work (a connection's flush after the writes of a batch of call starts, a
// woken caller's resumption after the packet that woke it) is cheaper run
// at the end of that handler: the handler opens a HandlerTail, and whoever
// would post defers into it instead.
//
// Thread contract: a tail belongs to the thread that opened it, inside a
// handler of `io`, whose io_context that one thread runs. defer() only
// takes work of the same io_context on the same thread; anything else is
// left to its caller, which posts as before. Tasks run in the order they
// were deferred, after the tail is closed, so what they defer in turn is
// posted: a task never runs inside the call that deferred it, and a tail
// never keeps its handler turning.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace ze::runtime {

// One piece of deferred work, linked into the tail in place (no allocation).
// The owner keeps it alive until run_tail() has been called; run_tail() may
// end the owner's life.
class TailTask {
 public:
  virtual void run_tail() = 0;
  // The task will never run (the io_context shut down before a posted
  // tail task ran): release what it holds.
  virtual void drop_tail() {}

 protected:
  ~TailTask() = default;

 private:
  friend class HandlerTail;
  TailTask* next_tail_ = nullptr;
};

class HandlerTail;

// A coroutine's resumption that joins the open tail when it can. One
// resumption at a time per slot.
class TailResumption final : public TailTask {
 public:
  // Resumes `handler` on `executor`: at the end of the current handler when
  // `executor` is that of the io_context whose tail is open on this thread
  // (the slot holds it until then, and `keep` the slot's owner), else
  // through a post. Either way never inside the caller.
  void resume_or_post(const boost::asio::any_io_executor& executor,
                      boost::asio::any_completion_handler<void()> handler, std::shared_ptr<void> keep);

  void run_tail() override {
    auto keep = std::move(keep_);
    auto handler = std::move(*handler_);
    handler_.reset();
    std::move(handler)();
  }
  void drop_tail() override {
    handler_.reset();
    keep_.reset();
  }

 private:
  // Only the thread whose tail holds the slot touches these.
  std::optional<boost::asio::any_completion_handler<void()>> handler_;
  std::shared_ptr<void> keep_;
};

class HandlerTail {
 public:
  // Opens the tail on this thread; one opened while another is open takes
  // over until it is closed.
  explicit HandlerTail(boost::asio::io_context& io) : io_(&io), outer_(open_) { open_ = this; }

  // Posts whatever run() did not run (an exception left the handler), so
  // that deferred work still happens.
  ~HandlerTail() {
    close();
    while (TailTask* t = pop()) boost::asio::post(*io_, Posted(t));
  }

  HandlerTail(const HandlerTail&) = delete;
  HandlerTail& operator=(const HandlerTail&) = delete;

  // Closes the tail and runs its tasks here, in order.
  void run() {
    close();
    while (TailTask* t = pop()) t->run_tail();
  }

  // Queues `task` in the tail open on this thread for `io`, if there is
  // one; false when the caller must post instead.
  static bool defer(const boost::asio::io_context& io, TailTask& task) {
    HandlerTail* tail = open_;
    if (tail == nullptr || tail->io_ != &io) return false;
    task.next_tail_ = nullptr;
    (tail->last_ ? tail->last_->next_tail_ : tail->first_) = &task;
    tail->last_ = &task;
    return true;
  }

  // Whether a tail of `io` is open on this thread.
  static bool open_for(const boost::asio::io_context& io) {
    return open_ != nullptr && open_->io_ == &io;
  }

 private:
  void close() {
    if (closed_) return;
    closed_ = true;
    open_ = outer_;
  }

  TailTask* pop() {
    TailTask* t = first_;
    if (t == nullptr) return nullptr;
    first_ = t->next_tail_;
    if (first_ == nullptr) last_ = nullptr;
    t->next_tail_ = nullptr;
    return t;
  }

  // A task posted by an abandoned tail: run once, or dropped with the
  // handler when the io_context shuts down first.
  class Posted {
   public:
    explicit Posted(TailTask* t) : task_(t) {}
    Posted(Posted&& other) noexcept : task_(std::exchange(other.task_, nullptr)) {}
    Posted& operator=(Posted&&) = delete;
    ~Posted() {
      if (task_) task_->drop_tail();
    }
    void operator()() { std::exchange(task_, nullptr)->run_tail(); }

   private:
    TailTask* task_;
  };

  // The innermost tail open on this thread.
  static inline thread_local HandlerTail* open_ = nullptr;

  boost::asio::io_context* io_;
  HandlerTail* outer_;
  bool closed_ = false;
  TailTask* first_ = nullptr;
  TailTask* last_ = nullptr;
};

inline void TailResumption::resume_or_post(const boost::asio::any_io_executor& executor,
                                           boost::asio::any_completion_handler<void()> handler,
                                           std::shared_ptr<void> keep) {
  if (auto* io = executor.target<boost::asio::io_context::executor_type>()) {
    if (HandlerTail::defer(io->context(), *this)) {
      handler_.emplace(std::move(handler));
      keep_ = std::move(keep);
      return;
    }
  }
  boost::asio::post(executor, [h = std::move(handler)]() mutable { std::move(h)(); });
}

}  // namespace ze::runtime
