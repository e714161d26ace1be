#include "runtime/runtime.h"

#include <cxxabi.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "runtime/executor.h"

namespace ze::runtime {
namespace {

// Two workers keep a slow handler from stalling every call; more than four
// buys nothing for a client whose work is mostly waiting on the network.
constexpr unsigned kMinWorkers = 2;
constexpr unsigned kMaxWorkers = 4;

using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

struct State {
  std::mutex mu;  // guards start and stop; never held while running work
  boost::asio::io_context* io = nullptr;  // leaked on purpose, see stop()
  WorkGuard* guard = nullptr;
  std::vector<std::thread> workers;
  std::atomic<bool> started{false};
  std::atomic<bool> stopped{false};
};

State& state() {
  static State* s = new State;  // never destroyed: workers may outlive statics
  return *s;
}

thread_local bool t_on_worker = false;

void run_worker(boost::asio::io_context* io, unsigned index) {
  t_on_worker = true;
  std::string name = "ze-runtime-" + std::to_string(index);
  pthread_setname_np(pthread_self(), name.c_str());
  for (;;) {
    try {
      io->run();
      return;
    } catch (const abi::__forced_unwind&) {
      throw;
    } catch (...) {
      // A handler threw. Work reports through its completion, so this is a
      // bug; keep the worker alive rather than take the process down.
      std::fputs("ze runtime: an exception escaped a work item\n", stderr);
    }
  }
}

// Starts the workers under the state's lock; returns false once stopped.
bool start_locked(State& s) {
  if (s.stopped.load()) return false;
  if (s.started.load()) return true;
  s.io = new boost::asio::io_context;
  s.guard = new WorkGuard(s.io->get_executor());
  unsigned n = std::clamp(std::thread::hardware_concurrency(), kMinWorkers, kMaxWorkers);
  for (unsigned i = 0; i < n; ++i) s.workers.emplace_back(run_worker, s.io, i);
  s.started.store(true);
  return true;
}

}  // namespace

bool start() {
  State& s = state();
  if (s.started.load(std::memory_order_acquire)) return !s.stopped.load();
  std::lock_guard lock(s.mu);
  return start_locked(s);
}

boost::asio::io_context& io_context() {
  State& s = state();
  if (!s.started.load(std::memory_order_acquire)) {
    std::lock_guard lock(s.mu);
    if (!start_locked(s) && s.io == nullptr) {
      // Stopped before it ever started: hand out a context that nobody
      // runs, so whatever is posted to it is dropped like any late work.
      s.io = new boost::asio::io_context;
    }
  }
  return *s.io;
}

void post(std::function<void()> work) {
  State& s = state();
  if (s.stopped.load(std::memory_order_acquire)) return;
  boost::asio::post(io_context(), [work = std::move(work)] {
    try {
      work();
    } catch (const abi::__forced_unwind&) {
      throw;
    } catch (...) {
      std::fputs("ze runtime: an exception escaped a work item\n", stderr);
    }
  });
}

void stop() {
  State& s = state();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(s.mu);
    if (s.stopped.exchange(true)) return;
    if (!s.started.load()) return;
    s.io->stop();
    workers.swap(s.workers);
  }
  for (auto& t : workers) t.join();
  // The io_context and the guard stay allocated: destroying the context
  // would destroy the handlers still queued, and those may own values whose
  // destructors expect a live process (an interpreter, a socket layer).
}

bool stopped() { return state().stopped.load(std::memory_order_acquire); }

bool on_worker_thread() { return t_on_worker; }

}  // namespace ze::runtime
