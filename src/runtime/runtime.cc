#include "runtime/runtime.h"

#include <cxxabi.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "runtime/blocking_pool.h"
#include "runtime/executor.h"

namespace ze::runtime {
namespace {

// A client's work is mostly waiting on the network: a handful of threads
// carry many connections, and more than four buys nothing but wake-ups.
constexpr unsigned kMaxWorkers = 4;

using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

struct Worker {
  boost::asio::io_context* io = nullptr;  // leaked on purpose, see stop()
  WorkGuard* guard = nullptr;
  std::thread thread;
};

struct State {
  std::mutex mu;  // guards starting and stopping workers; never held while running work
  std::array<Worker, kMaxWorkers> workers;
  // Published once each worker's context exists; read without the lock.
  std::array<std::atomic<boost::asio::io_context*>, kMaxWorkers> contexts{};
  unsigned limit = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
  std::atomic<unsigned> started_count{0};
  std::atomic<unsigned> next_home{0};
  std::atomic<bool> stopped{false};
  boost::asio::io_context* orphan = nullptr;  // handed out once stopped; nobody runs it
};

State& state() {
  static State* s = new State;  // never destroyed: workers may outlive statics
  return *s;
}

thread_local boost::asio::io_context* t_worker = nullptr;

void run_worker(boost::asio::io_context* io, unsigned index) {
  t_worker = io;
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

boost::asio::io_context& orphan_locked(State& s) {
  if (s.orphan == nullptr) s.orphan = new boost::asio::io_context;
  return *s.orphan;
}

// Worker `index`'s context, started under the state's lock if needed; the
// orphan context once stopped.
boost::asio::io_context& worker_locked(State& s, unsigned index) {
  if (s.stopped.load()) return orphan_locked(s);
  Worker& w = s.workers[index];
  if (w.io == nullptr) {
    // One thread runs each context: the hint lets Asio skip the locking
    // that several threads would need.
    w.io = new boost::asio::io_context(1);
    w.guard = new WorkGuard(w.io->get_executor());
    w.thread = std::thread(run_worker, w.io, index);
    s.contexts[index].store(w.io, std::memory_order_release);
    s.started_count.fetch_add(1, std::memory_order_release);
  }
  return *w.io;
}

boost::asio::io_context& worker(unsigned index) {
  State& s = state();
  if (auto* io = s.contexts[index].load(std::memory_order_acquire); io != nullptr && !s.stopped.load()) {
    return *io;
  }
  std::lock_guard lock(s.mu);
  return worker_locked(s, index);
}

}  // namespace

bool start() {
  State& s = state();
  if (s.stopped.load(std::memory_order_acquire)) return false;
  worker(0);
  return !s.stopped.load(std::memory_order_acquire);
}

boost::asio::io_context& assign_home() {
  State& s = state();
  const unsigned index = s.next_home.fetch_add(1, std::memory_order_relaxed) % s.limit;
  return worker(index);
}

boost::asio::io_context& io_context() {
  if (t_worker != nullptr) return *t_worker;
  return worker(0);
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
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(s.mu);
    if (s.stopped.exchange(true)) return;
    detail::stop_blocking_pool();
    for (Worker& w : s.workers) {
      if (w.io == nullptr) continue;
      w.io->stop();
      threads.push_back(std::move(w.thread));
    }
  }
  for (auto& t : threads) t.join();
  // The contexts and guards stay allocated: destroying a context would
  // destroy the handlers still queued, and those may own values whose
  // destructors expect a live process (an interpreter, a socket layer).
}

bool stopped() { return state().stopped.load(std::memory_order_acquire); }

bool on_worker_thread() { return t_worker != nullptr; }

unsigned worker_count() { return state().started_count.load(std::memory_order_acquire); }

}  // namespace ze::runtime
