// The runtime's blocking pool: a few threads of their own for work that
// may hold its thread for as long as the system makes it wait (opening and
// reading files, which on a network or FUSE mount can stall for minutes),
// so that a runtime worker, and every call whose home it is, never waits
// on it.
//
// `run_blocking(work)` queues `work` at once and returns an awaitable of its
// value. The pool starts a thread when no idle one can take new work, up to
// kMaxBlockingThreads; work beyond that waits in the queue, in order. An
// idle thread leaves after a while.
//
// Cancellation: an awaiting coroutine that is aborted (a task's abort, the
// losing side of `||`) stops waiting at once. Work that has not begun by
// then never runs; work already running cannot be interrupted, so it runs
// to its end on the pool, and its value is destroyed there. A loop of
// blocking steps (read after read) therefore stops between two of them.
// What the work touches must be owned by the work (captured by value or
// shared), never borrowed from the awaiting frame, which may be gone before
// the work ends.
//
// Once the runtime is stopped, queued work never runs and new work is
// refused (its awaiter gets nothing); threads still inside a stalled system
// call are never joined.
//
// `start_detached(work)` runs one piece of work on a thread of its own
// instead, for a read that may never end at all (a pipe nobody writes):
// on the pool such reads would in time hold every thread, and with them
// every other file access of the process.
//
// Thread contract: run_blocking may be called from any thread; the awaiting
// coroutine resumes on its own executor.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/oneshot.h"

namespace ze::runtime {

// At most this many blocking calls run at once. A stalled mount holds one
// thread per call stuck on it; the bound keeps such calls from piling up
// threads without end, and is far above what the client's own work (one
// file at a time per upload) needs.
inline constexpr unsigned kMaxBlockingThreads = 8;

namespace detail {

// Queues `job` for a pool thread; false when the runtime has stopped (the
// job is dropped unrun). An exception escaping a job is reported and
// swallowed. The job is destroyed on the pool thread once it has run.
bool submit_blocking(std::function<void()> job);

// Starts `job` on a new thread, detached, and takes it; false when the
// runtime has stopped or no thread could be had, and then `job` is left
// as it was. An exception escaping it is reported and swallowed; it is
// destroyed on its thread once it has run.
bool submit_detached(std::function<void()>& job);

// Lets idle threads leave; queued jobs never run, later submissions are
// refused. Called by the runtime's stop().
void stop_blocking_pool();

template <class T>
asio::awaitable<std::optional<T>> await_blocking(OneshotReceiver<T> outcome) {
  co_return co_await outcome.recv();
}

// `work` as a job that sends its value to the receiver handed back. The
// job skips the work when the receiver is gone before it begins; a throw,
// or the job dropped unrun, ends the receiver with nothing.
template <class F>
std::pair<std::function<void()>, OneshotReceiver<std::invoke_result_t<F&>>> outcome_job(F work) {
  using T = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<T>, "blocking work returns its outcome");
  auto [sender, receiver] = make_oneshot<T>();
  // std::function wants a copyable target: the work and the sender are
  // held once, by the job's shared state.
  struct Job {
    F work;
    OneshotSender<T> sender;
  };
  auto job = std::make_shared<Job>(Job{std::move(work), std::move(sender)});
  std::function<void()> run = [job] {
    // The waiter left before the work began: it is not done at all.
    if (job->sender.is_closed()) return;
    std::optional<T> value;
    try {
      value.emplace(job->work());
    } catch (...) {
      job->sender = OneshotSender<T>();  // the waiter gets nothing
      throw;
    }
    // A waiter gone meanwhile leaves the value to be destroyed here.
    job->sender.send(std::move(*value));
  };
  return {std::move(run), std::move(receiver)};
}

}  // namespace detail

// Queues `work` on the blocking pool, as run_blocking does, and gives the
// receiver of its value, for a waiter that waits on something else beside
// it (runtime::first_ready, a caller's cancellation): dropping the
// receiver gives the work up. The receiver ends with nothing when the work
// threw or the pool refused it (the runtime stopped).
template <class F>
OneshotReceiver<std::invoke_result_t<F&>> start_blocking(F work) {
  auto [job, receiver] = detail::outcome_job(std::move(work));
  detail::submit_blocking(std::move(job));
  return std::move(receiver);
}

// As start_blocking, on a thread started for `work` alone and never
// joined, so that work that never returns holds only that thread: nothing
// shared waits behind it, and the process exits past it. Each call costs a
// thread for as long as its work runs, so a caller keeps at most one such
// piece of work under way per owner, and waits again on the receiver it
// has rather than starting another. When no thread can be had, the work
// goes to the pool after all. The receiver ends with nothing when the work
// threw or the runtime has stopped.
template <class F>
OneshotReceiver<std::invoke_result_t<F&>> start_detached(F work) {
  auto [job, receiver] = detail::outcome_job(std::move(work));
  if (!detail::submit_detached(job)) detail::submit_blocking(std::move(job));
  return std::move(receiver);
}

// Runs `work` on the blocking pool; the awaitable gives its value, or
// nothing when the work threw or the pool refused it (the runtime stopped).
// A plain function: the work is queued here, not when the result is first
// awaited; an awaitable dropped unawaited leaves it to be skipped.
template <class F>
asio::awaitable<std::optional<std::invoke_result_t<F&>>> run_blocking(F work) {
  return detail::await_blocking<std::invoke_result_t<F&>>(start_blocking(std::move(work)));
}

}  // namespace ze::runtime
