#include "sdk_core/client/call_inbox.h"

#include <boost/asio/post.hpp>

#include <cxxabi.h>

#include <cstdio>

namespace ze::core {

void CallInbox::enqueue(boost::asio::io_context& home, std::unique_ptr<Job> job) {
  bool first = false;
  {
    std::lock_guard lock(mu_);
    first = jobs_.empty();
    jobs_.push_back(std::move(job));
  }
  if (first) boost::asio::post(home, [self = shared_from_this()] { self->run_batch(); });
}

void CallInbox::run_batch() {
  std::vector<std::unique_ptr<Job>> batch = std::move(spare_);
  {
    std::lock_guard lock(mu_);
    batch.swap(jobs_);
  }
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
}

}  // namespace ze::core
