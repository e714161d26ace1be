// The asynchronous bridge: an asyncio future on the caller's loop for each
// call, completed from the runtime.
//
// A call begins on the loop's thread (begin_call) with the interpreter lock
// held: it creates the future, files it under a ticket in that loop's
// pending table and returns a CallSink for the work on the runtime. The
// work later hands its finished outcome to the sink from a runtime thread;
// the sink pushes it onto the loop's completion queue, and only the push
// that finds the queue empty takes the interpreter lock, briefly, to
// schedule one drain with call_soon_threadsafe. The drain runs on the
// loop's thread: it drops the outcome of a future that is already done (a
// cancelled call), and otherwise converts the outcome into Python and sets
// the future's result or exception.
//
// Cancelling the future posts a cancel to the runtime (CallCancel), which
// stops the work at its next suspension point. Every future of a loop gets
// the same done-callback, one function object per loop: it finds the call
// by its future, so a call costs the loop no callback object of its own.
//
// Runtime threads never hold a PyObject*: they hold tickets and queues.
// Once the interpreter exit hook has stopped the runtime, nothing takes
// the interpreter lock from a runtime thread again.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "binding/py_error.h"
#include "sdk_core/client/call_inbox.h"
#include "sdk_core/completion.h"

namespace ze::binding {

// A finished call's outcome, made on a runtime thread and turned into
// Python on the loop's thread. One that is dropped without to_py() (its
// future was cancelled, its loop closed) releases what it holds in its
// destructor (a resource warns as unclosed, a stream step goes back to its
// stream), which may deliver anew or take the interpreter lock: never drop
// one under the queue's lock.
class Delivery {
 public:
  virtual ~Delivery() = default;
  // The value for set_result (new ref) or the error for set_exception.
  // Runs on the loop's thread with the interpreter lock held.
  virtual PyResult<PyObject*> to_py() = 0;
};

class LoopQueue;

// Where a pending call is filed in its loop's table. The key is the
// address of the call's future, which the table keeps alive while the call
// is pending; it is only ever compared, never dereferenced, and off the
// loop's thread it is just a number. The serial tells this call from a
// later one whose future was made at the same address after this one was
// cancelled and freed, so a late outcome never completes the wrong future.
struct CallTicket {
  std::uintptr_t key = 0;
  std::uint64_t serial = 0;
};

// The runtime's handle on one pending call. Copyable; deliver() once.
class CallSink {
 public:
  CallSink(std::shared_ptr<LoopQueue> queue, CallTicket ticket,
           std::shared_ptr<core::CallCancel> cancel)
      : queue_(std::move(queue)), ticket_(ticket), cancel_(std::move(cancel)) {}

  // Hands the outcome to the caller's loop. Any thread without the
  // interpreter lock (a runtime thread in practice).
  void deliver(std::unique_ptr<Delivery> outcome) const;

  const std::shared_ptr<core::CallCancel>& cancel() const { return cancel_; }

 private:
  std::shared_ptr<LoopQueue> queue_;
  CallTicket ticket_;
  std::shared_ptr<core::CallCancel> cancel_;
};

struct StartedCall {
  PyObject* future;  // new reference, for the caller to return
  CallSink sink;
  // Set when other calls of the loop are in flight: the call's start is to
  // run in a StartInTurn. Borrowed: the loop's table holds the queue while
  // the loop is open, and no Python code runs before the start.
  LoopQueue* in_turn = nullptr;
};

// Opened around a call's start on the loop's thread when other calls of the
// loop are in flight (StartedCall::in_turn): the wake that tells the
// runtime of the new call is held back to the end of the loop's turn (a
// callback the loop runs after this turn's work), so the calls one turn
// starts (the tasks that the last batch of outcomes resumed) reach the
// runtime in one batch with one wake. A lone call wakes it at once: its
// latency is all there is to it. A loop that closes first writes the wakes
// it held.
class StartInTurn {
 public:
  explicit StartInTurn(const StartedCall& call);
  ~StartInTurn();
  StartInTurn(const StartInTurn&) = delete;
  StartInTurn& operator=(const StartInTurn&) = delete;

 private:
  LoopQueue* queue_;
  std::optional<core::WakeDeferral> deferral_;
};

// What the process's exit does with a call still pending on a loop that
// never closed (one running in a daemon thread, or left stopped).
enum class AtExit : std::uint8_t {
  // Given up: its work starts nothing more.
  give_up,
  // Runs on to its end: a write, a close, a resize or a file write, whose
  // caller handed something over that the exit then waits for, within its
  // bounds, as it does for the same call whose loop closed. One whose
  // future is cancelled already was given up by its caller, and the exit
  // gives it up: the loop that would tell its work so may never run again.
  // A switch is none of these: the exit gives it up whole, its upload
  // included, whatever its loop does, since no switch can follow it.
  run_on,
};

// Whether the interpreter exit hook has begun stopping the runtime; after
// that no runtime thread may take the interpreter lock.
bool interpreter_exiting();

// How many calls have a future filed and no outcome delivered yet, over
// every loop still open (a closed loop's calls are released with it). Test
// support. Interpreter lock held.
std::size_t pending_call_count();

// Holds the interpreter lock on a thread the interpreter did not start (a
// runtime worker) with the one thread state that thread keeps for its
// life. A plain PyGILState_Ensure/Release pair makes and frees a fresh
// state each time, which costs an allocation and a memory mapping per
// delivered batch; an extra hold taken on the first use and never given
// back keeps the state. The interpreter frees it at finalisation, after
// the exit hook has joined the workers. Check interpreter_exiting() first.
class WorkerGil {
 public:
  WorkerGil();
  ~WorkerGil() { PyGILState_Release(state_); }
  WorkerGil(const WorkerGil&) = delete;
  WorkerGil& operator=(const WorkerGil&) = delete;

 private:
  PyGILState_STATE state_;
};

// Starts the runtime if this is the process's first asynchronous call
// (registering the exit hook that stops it), then creates the future on
// the running loop of the calling thread. No running loop: the
// interpreter's RuntimeError, and nothing is started. Loop thread,
// interpreter lock held.
PyResult<StartedCall> begin_call(AtExit at_exit = AtExit::give_up);

}  // namespace ze::binding
