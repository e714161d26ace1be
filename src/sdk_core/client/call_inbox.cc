#include "sdk_core/client/call_inbox.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cxxabi.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/handler_tail.h"

namespace ze::core {

namespace {
// Where this thread's starts leave their wakes; null: written at once.
thread_local DeferredWakes* t_deferred = nullptr;
}  // namespace

// The starts and the worker's side of the inbox.
//
// Lifetime notes. The inbox holds one reference; a posted batch holds one
// until it has run; the armed watch's handler holds one while it waits; a
// wake held back holds one until it is written. The watch (and with it the
// eventfd) is made, re-armed and closed on the home worker only. Once the
// inbox is gone (closed_), the next turn of the watch closes it instead of
// re-arming, and the last reference goes with that handler, on the worker
// (or with a held-back wake, on its thread).
class CallInbox::Queue : public std::enable_shared_from_this<Queue> {
 public:
  // Any thread but the home worker.
  void enqueue(boost::asio::io_context& home, std::unique_ptr<Job> job) {
    DeferredWakes* deferred = t_deferred;
    bool wake_now = false;
    bool owe = false;
    int wake_fd = -1;
    {
      std::lock_guard lock(mu_);
      const bool idle = jobs_.empty();
      jobs_.push_back(std::move(job));
      wake_fd = wake_fd_;
      if (deferred != nullptr) {
        owe = idle;
        held_ = held_ || idle;
      } else {
        // A wake another thread holds back would keep this start waiting
        // for the end of that thread's burst.
        wake_now = idle || held_;
        held_ = false;
      }
    }
    if (owe) deferred->owe(shared_from_this(), home);
    if (!wake_now) return;
    // The eventfd stays open: only a closed inbox closes it, and the inbox
    // lives while its starts are submitted.
    if (wake_fd >= 0) {
      wake(wake_fd);
    } else {
      post_batch(home);
    }
  }

  // A wake that was held back, unless another start has woken the worker
  // since or the worker has taken the starts. The inbox may be gone by now,
  // so the eventfd is written under the lock, which the worker holds to let
  // go of it; a closed inbox whose watch has let go gets a post, which runs
  // what is queued. Any thread but the home worker.
  void wake_owed(boost::asio::io_context& home) {
    {
      std::lock_guard lock(mu_);
      if (!held_) return;
      held_ = false;
      if (wake_fd_ >= 0) {
        wake(wake_fd_);
        return;
      }
    }
    post_batch(home);
  }

  // The inbox is gone: no start comes any more. Any thread.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    // The watch's handler sees closed_ and lets go of the worker. Written
    // under the lock: once the handler has seen closed_ it closes the
    // eventfd.
    if (wake_fd_ >= 0) wake(wake_fd_);
  }

 private:
  void post_batch(boost::asio::io_context& home) {
    boost::asio::post(home, [self = shared_from_this(), &home] { self->run_posted(home); });
  }

  static void wake(int fd) {
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  // The batch of a post: the first batch, or any batch when no watch could
  // be made. Home worker.
  void run_posted(boost::asio::io_context& home) {
    run_batch(home);
    if (!watch_) arm(home);
  }

  // Makes the watch. Without an eventfd (descriptors exhausted) every batch
  // keeps coming through a post.
  void arm(boost::asio::io_context& home) {
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return;
    home_ = &home;
    watch_.emplace(home);
    boost::system::error_code ec;
    watch_->assign(fd, ec);
    if (ec) {
      ::close(fd);
      watch_.reset();
      return;
    }
    {
      std::lock_guard lock(mu_);
      if (!closed_) wake_fd_ = fd;
    }
    if (wake_fd_ < 0) {
      watch_.reset();  // the inbox went while this batch ran
      return;
    }
    watch_next();
  }

  void watch_next() {
    watch_->async_wait(boost::asio::posix::descriptor_base::wait_read,
                       [self = shared_from_this()](const boost::system::error_code& ec) {
                         if (!ec) self->on_wake();
                       });
  }

  // Home worker. The watch is re-armed before the worker polls again, so a
  // wake written from here on is seen by the next wait even though the
  // descriptor reports readiness by edge. The re-arm (a system call) is
  // made outside the lock, which the caller's enqueue takes.
  void on_wake() {
    std::uint64_t count = 0;
    while (::read(wake_fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    run_batch(*home_);
    bool closed = false;
    {
      std::lock_guard lock(mu_);
      closed = closed_;
      if (closed) wake_fd_ = -1;
    }
    if (closed) {
      watch_.reset();  // closes the eventfd
      return;
    }
    watch_next();
  }

  // What the starts leave for the end of the batch (a connection's flush)
  // runs once they have all run: one flush sends the whole batch's writes.
  void run_batch(boost::asio::io_context& home) {
    std::vector<std::unique_ptr<Job>> batch = std::move(spare_);
    {
      std::lock_guard lock(mu_);
      batch.swap(jobs_);
      held_ = false;  // a wake held back has nothing left to run
    }
    runtime::HandlerTail tail(home);
    for (auto& job : batch) {
      // One failing start (it could only fail to allocate) must not strand
      // the rest of the batch; each used to be a post of its own.
      try {
        job->run();
      } catch (const abi::__forced_unwind&) {
        throw;
      } catch (...) {
        // Reported as the runtime reports any work item that throws.
        std::fputs("ze runtime: an exception escaped a work item\n", stderr);
      }
      job.reset();
    }
    batch.clear();
    spare_ = std::move(batch);  // keeps its capacity for the next batch
    tail.run();
  }

  std::mutex mu_;
  std::vector<std::unique_ptr<Job>> jobs_;  // guarded by mu_
  // The watch's eventfd once armed; written by the worker under mu_, so the
  // worker reads it without the lock.
  int wake_fd_ = -1;
  bool closed_ = false;                      // guarded by mu_
  // Starts are queued and the wake for them is held back by a WakeDeferral.
  bool held_ = false;  // guarded by mu_
  std::vector<std::unique_ptr<Job>> spare_;  // the worker's, between batches
  std::optional<boost::asio::posix::stream_descriptor> watch_;  // the worker's
  boost::asio::io_context* home_ = nullptr;  // the watch's, set with it
};

CallInbox::CallInbox() : queue_(std::make_shared<Queue>()) {}

CallInbox::~CallInbox() { queue_->close(); }

void CallInbox::enqueue(boost::asio::io_context& home, std::unique_ptr<Job> job) {
  queue_->enqueue(home, std::move(job));
}

void DeferredWakes::owe(std::shared_ptr<CallInbox::Queue> queue, boost::asio::io_context& home) {
  for (const Owed& owed : owed_) {
    if (owed.queue == queue) return;
  }
  owed_.push_back(Owed{std::move(queue), &home});
}

void DeferredWakes::wake_all() {
  for (Owed& o : owed_) o.queue->wake_owed(*o.home);
  owed_.clear();
}

WakeDeferral::WakeDeferral(DeferredWakes& into) : previous_(std::exchange(t_deferred, &into)) {}

WakeDeferral::~WakeDeferral() { t_deferred = previous_; }

}  // namespace ze::core
