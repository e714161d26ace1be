#include "runtime/blocking_pool.h"

#include <cxxabi.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "runtime/runtime.h"

namespace ze::runtime::detail {
namespace {

// A thread with nothing to do for this long leaves; the next burst of file
// reads starts one again, which costs far less than the reads themselves.
constexpr auto kIdleLimit = std::chrono::seconds(10);

struct Pool {
  std::mutex mu;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  unsigned threads = 0;  // started and not yet left
  unsigned idle = 0;     // of which waiting for work
  bool stopped = false;
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: its threads are never joined
  return *p;
}

void run_job(std::function<void()>& job) {
  try {
    job();
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    std::fputs("ze runtime: an exception escaped a blocking job\n", stderr);
  }
}

void pool_thread() {
  pthread_setname_np(pthread_self(), "ze-blocking");
  Pool& p = pool();
  std::unique_lock lock(p.mu);
  for (;;) {
    if (p.queue.empty() && !p.stopped) {
      ++p.idle;
      const bool woken = p.wake.wait_for(lock, kIdleLimit, [&] { return !p.queue.empty() || p.stopped; });
      --p.idle;
      if (!woken) break;
    }
    if (p.stopped) break;
    std::function<void()> job = std::move(p.queue.front());
    p.queue.pop_front();
    lock.unlock();
    run_job(job);
    // What the job owned (a file, its buffer, an unread value) goes here,
    // on the pool, and outside the lock.
    job = nullptr;
    lock.lock();
  }
  --p.threads;
}

}  // namespace

bool submit_blocking(std::function<void()> job) {
  Pool& p = pool();
  std::unique_lock lock(p.mu);
  if (p.stopped || runtime::stopped()) return false;
  p.queue.push_back(std::move(job));
  // Every queued job needs an idle thread of its own, or a new one: an
  // idle thread woken for an earlier job is still counted idle until it
  // takes it.
  if (p.idle < p.queue.size() && p.threads < kMaxBlockingThreads) {
    ++p.threads;
    try {
      // Detached: a thread stuck in a stalled system call must not hold up
      // the process's exit.
      std::thread(pool_thread).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the threads there are take the job in turn;
      // with none at all it is refused.
      --p.threads;
      if (p.threads == 0) {
        std::function<void()> refused = std::move(p.queue.back());
        p.queue.pop_back();
        lock.unlock();
        return false;
      }
    }
    return true;
  }
  lock.unlock();
  p.wake.notify_one();
  return true;
}

bool submit_detached(std::function<void()>& job) {
  if (runtime::stopped()) return false;
  // Shared with the thread's callable, so that a thread that cannot be
  // started leaves the job to its caller.
  auto held = std::make_shared<std::function<void()>>(std::move(job));
  try {
    // Never joined, as a pool thread is not: the exit does not wait for
    // work that may never end.
    std::thread([held] {
      pthread_setname_np(pthread_self(), "ze-detached");
      run_job(*held);
      *held = nullptr;
    }).detach();
  } catch (const std::system_error&) {
    job = std::move(*held);
    return false;
  }
  return true;
}

void stop_blocking_pool() {
  Pool& p = pool();
  {
    std::lock_guard lock(p.mu);
    p.stopped = true;
  }
  // Queued jobs stay queued and are never destroyed, like the workers'
  // queued work: what they own may expect a live process.
  p.wake.notify_all();
}

}  // namespace ze::runtime::detail
