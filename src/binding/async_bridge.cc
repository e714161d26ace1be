#include "binding/async_bridge.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "binding/call.h"
#include "binding/errors.h"
#include "runtime/runtime.h"
#include "sdk_core/client.h"

namespace ze::binding {
namespace {

// Cancels a call whose caller gave it up: marked at once, on the caller's
// thread, so the work sees it at its next look even while the worker that
// runs its cancellation handler is busy; the handler itself runs on the
// runtime, where the work's own state lives.
void cancel_on_runtime(std::shared_ptr<core::CallCancel> cancel) {
  cancel->mark_requested();
  runtime::post([c = std::move(cancel)] { c->cancel(); });
}

}  // namespace

// One event loop's side of the bridge.
//
// The runtime wakes the loop through an eventfd the loop watches
// (loop.add_reader): a finished call costs its runtime thread one write and
// no interpreter lock, and the loop one read. A loop without add_reader
// gets each batch through call_soon_threadsafe instead, which takes the
// interpreter lock on the runtime thread.
//
// Lifetime notes. Watched loop: the loop's selector holds the drain function,
// whose capsule holds the queue; the queue borrows loop_ and owns no drain_.
// Closing the loop (or collecting it) drops the capsule, which calls
// closed(): the queue leaves the table, releases its pending futures and
// loses every outcome that comes later for a future that was still waiting,
// each printed as the error its delivery met (the loop is closed); the
// outcome of a future already cancelled is dropped unprinted. Its eventfd
// stays open until the last CallSink lets go of the queue, so a late write
// never reaches a reused descriptor. Loop without add_reader: loop_ and
// drain_ are strong references, taken when the loop's first call begins and
// released (detach) on the loop's thread when its last pending call has been
// drained, or in schedule_drain when the loop refuses the drain (it is
// closed), with its pending futures; a runtime thread uses them only in
// schedule_drain, with the interpreter lock held, for a call that is still
// pending, so they are attached then; the cycle queue -> drain_ -> capsule ->
// queue is broken by detach. In both cases the futures in pending_ are strong
// references owned by the loop's thread, and a queue outside the table has
// none left. on_done_, the done-callback of every future filed here, is a
// strong reference released by closed() (which detach reaches through
// drain_); its capsule holds the queue weakly, since a future that is never
// completed keeps its callbacks for as long as it lives, and with them the
// function.
class LoopQueue : public std::enable_shared_from_this<LoopQueue> {
 public:
  LoopQueue() = default;
  ~LoopQueue();
  LoopQueue(const LoopQueue&) = delete;
  LoopQueue& operator=(const LoopQueue&) = delete;

  PyResult<void> attach(PyObject* loop);
  // The loop's thread, nothing pending: lets go of a loop that is not
  // watched (a watched loop keeps its queue until it closes).
  void release_if_idle();
  // The capsule the loop held was released: the loop is closed or gone.
  void closed();
  bool gone() const { return watched_ && loop_ == nullptr; }
  // Files a new call's future (a new reference is taken). The table holds
  // the call's cancellation weakly: the work owns it, and once the work is
  // done there is nothing left to cancel, so its last owner is the runtime.
  CallTicket add_pending(PyObject* future, const std::shared_ptr<core::CallCancel>& cancel, AtExit at_exit);
  // The done-callback to add to every future filed here (borrowed).
  PyObject* on_done() const { return on_done_; }
  // A future of this loop is done: if it was cancelled while its call was
  // pending, the call is dropped from the table (a late outcome finds no
  // ticket) and cancelled on the runtime.
  PyResult<void> future_done(PyObject* future);
  // Drops a pending call whose future can no longer be watched.
  void forget(std::uintptr_t key);
  // A pending call that runs on at exit, with its future (a new reference)
  // to ask whether its caller gave it up.
  struct RunOn {
    Ref future;
    std::weak_ptr<core::CallCancel> cancel;
  };
  // Cancels every pending call on the runtime but those that run on at
  // exit, which it adds to `run_on`, leaving the table as it is: the
  // process is exiting. Interpreter lock held; calls no Python code.
  void cancel_pending(std::vector<RunOn>& run_on);
  void push(CallTicket ticket, std::unique_ptr<Delivery> outcome);
  void drain();
  std::size_t pending_count() const { return pending_.size(); }
  // Whether a call started now joins others in flight and holds its wake to
  // the end of the loop's turn (StartInTurn).
  bool starts_in_turn() const { return watched_ && !pending_.empty(); }
  core::DeferredWakes& held_wakes() { return held_wakes_; }
  // After a start in turn: the end of the turn writes what it held back.
  void end_turn_later();
  void turn_ended();

 private:
  struct Item {
    CallTicket ticket;
    std::unique_ptr<Delivery> outcome;
  };
  struct Pending {
    PyObject* future;
    std::uint64_t serial;
    std::weak_ptr<core::CallCancel> cancel;
    AtExit at_exit;
  };

  void detach();
  // The loop is closed or gone: lets go of every pending future and marks
  // the queue dead. Returns the outcomes queued so far that are to be
  // reported, those of futures still waiting; the rest are dropped.
  // Interpreter lock held.
  std::vector<Item> close_pending();
  void wake();
  void schedule_drain();
  void deliver_one(Item& item);
  // The outcome reached a loop that is closed: printed as the error its
  // delivery met, and lost. Any thread; takes the interpreter lock.
  static void lose(std::unique_ptr<Delivery> outcome);

  PyObject* loop_ = nullptr;
  PyObject* drain_ = nullptr;  // only for a loop that is not watched
  PyObject* on_done_ = nullptr;
  PyObject* turn_end_ = nullptr;  // the callback that writes held_wakes_
  bool watched_ = false;       // set once by attach, before any sink exists
  int wake_fd_ = -1;           // the eventfd of a watched loop
  std::unordered_map<std::uintptr_t, Pending> pending_;  // by CallTicket::key; loop thread only
  std::uint64_t next_serial_ = 0;                          // loop thread only
  // The runtime's wakes the starts of this turn held back, and whether the
  // turn's end is scheduled to write them. Interpreter lock held.
  core::DeferredWakes held_wakes_;
  bool turn_end_scheduled_ = false;

  std::mutex mu_;  // guards items_, dead_ and loop_closed_; never held across a Python call
  std::vector<Item> items_;
  std::vector<Item> spare_;  // loop thread only: an empty vector with room
  bool dead_ = false;  // the loop can no longer drain: drop further outcomes
  // Dead because the loop closed (not because every call it served is
  // done): an outcome that still comes for one of awaited_ is lost with a
  // word.
  bool loop_closed_ = false;
  // Once the loop closed: the serials of the calls whose futures were still
  // waiting then, each taken out when its outcome comes.
  std::unordered_set<std::uint64_t> awaited_;
};

namespace {

// Every loop with calls in flight; touched only with the interpreter lock
// held, and never across a call that could run Python code.
std::unordered_map<PyObject*, std::shared_ptr<LoopQueue>>& loop_queues() {
  static auto* queues = new std::unordered_map<PyObject*, std::shared_ptr<LoopQueue>>;
  return *queues;
}

// Set by the exit hook before it stops the runtime; read by runtime
// threads before they take the interpreter lock.
std::atomic<bool> g_exiting{false};
bool g_runtime_started = false;  // interpreter lock held
PyObject* g_get_running_loop = nullptr;

// Method names, interned once (the module lives in the main interpreter
// only).
struct Names {
  PyObject* call_soon;
  PyObject* call_soon_threadsafe;
  PyObject* add_reader;
  PyObject* create_future;
  PyObject* add_done_callback;
  PyObject* remove_done_callback;
  PyObject* done;
  PyObject* cancelled;
  PyObject* set_result;
  PyObject* set_exception;
};

const Names& names() {
  static const Names n{
      PyUnicode_InternFromString("call_soon"),
      PyUnicode_InternFromString("call_soon_threadsafe"),
      PyUnicode_InternFromString("add_reader"),
      PyUnicode_InternFromString("create_future"),
      PyUnicode_InternFromString("add_done_callback"),
      PyUnicode_InternFromString("remove_done_callback"),
      PyUnicode_InternFromString("done"),
      PyUnicode_InternFromString("cancelled"),
      PyUnicode_InternFromString("set_result"),
      PyUnicode_InternFromString("set_exception"),
  };
  return n;
}

// obj.name() or obj.name(arg); a new reference or null with the error set.
PyObject* call_method(PyObject* obj, PyObject* name, PyObject* arg) {
  if (name == nullptr) return nullptr;
  return arg == nullptr ? PyObject_CallMethodNoArgs(obj, name) : PyObject_CallMethodOneArg(obj, name, arg);
}

// Prints `error` (borrowed) as the interpreter prints an uncaught exception
// (through sys.excepthook), keeping an exception already pending: the
// report of an outcome that no loop can receive. SystemExit and
// KeyboardInterrupt, which that printing would act on, go to the
// unraisable hook instead. Interpreter lock held.
void print_error(PyObject* error) {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(error))), Py_NewRef(error),
                PyException_GetTraceback(error));  // new ref, or null
  if (PyErr_ExceptionMatches(PyExc_SystemExit) || PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
    PyErr_WriteUnraisable(nullptr);
  } else {
    PyErr_PrintEx(0);
  }
  PyErr_Restore(type, value, tb);
}

// Whether `future` (borrowed) was cancelled; one that cannot say is
// reported and taken as still waiting. Interpreter lock held, no error
// pending.
bool future_cancelled(PyObject* future) {
  PyObject* answer = call_method(future, names().cancelled, nullptr);  // new ref
  if (answer == nullptr) {
    PyErr_WriteUnraisable(future);
    return false;
  }
  const bool cancelled = answer == Py_True;
  Py_DECREF(answer);
  return cancelled;
}

// The error a closed loop gives whoever hands it a callback (new ref, or
// null with the error pending).
PyObject* loop_closed_error() { return PyObject_CallFunction(PyExc_RuntimeError, "s", "Event loop is closed"); }

// Prints `error` (borrowed) once for each outcome in `lost`, then drops
// them. Interpreter lock held, the queue's lock not.
template <class Items>
void print_lost(PyObject* error, Items& lost) {
  for (auto& item : lost) {
    if (error != nullptr) print_error(error);
    // Dropped after its report: a resource it held warns as unclosed.
    item.outcome.reset();
  }
  lost.clear();
}

constexpr const char* kQueueCapsule = "_ze_sdk.loop_queue";
constexpr const char* kDoneCapsule = "_ze_sdk.loop_queue_weak";

void free_queue_capsule(PyObject* capsule) {
  auto* queue = static_cast<std::shared_ptr<LoopQueue>*>(PyCapsule_GetPointer(capsule, kQueueCapsule));
  if (queue == nullptr) return;
  (*queue)->closed();
  delete queue;
}

void free_done_capsule(PyObject* capsule) {
  delete static_cast<std::weak_ptr<LoopQueue>*>(PyCapsule_GetPointer(capsule, kDoneCapsule));
}

std::uintptr_t key_of(PyObject* future) { return reinterpret_cast<std::uintptr_t>(future); }

PyObject* drain_entry(PyObject* capsule, PyObject*) {
  CallGuard guard;
  auto* queue = static_cast<std::shared_ptr<LoopQueue>*>(PyCapsule_GetPointer(capsule, kQueueCapsule));
  if (queue == nullptr) return nullptr;
  // Keep the queue alive across the drain: detach may drop the last
  // reference the loop held on it.
  std::shared_ptr<LoopQueue> hold = *queue;
  try {
    hold->drain();
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    raise_current_fault();
    PyErr_WriteUnraisable(nullptr);
  }
  Py_RETURN_NONE;
}

// Done-callback of every future of one loop: a cancelled future cancels
// its call.
PyObject* done_entry(PyObject* capsule, PyObject* future) {
  CallGuard guard;
  auto* weak = static_cast<std::weak_ptr<LoopQueue>*>(PyCapsule_GetPointer(capsule, kDoneCapsule));
  if (weak == nullptr) return nullptr;
  // Gone: the loop closed, releasing its calls, and nothing waits for them.
  // Held across the call: forgetting the last call may detach the queue.
  std::shared_ptr<LoopQueue> queue = weak->lock();
  if (queue) {
    if (auto r = queue->future_done(future); !r) {
      std::move(r).error().restore();
      return nullptr;
    }
  }
  Py_RETURN_NONE;
}

// The end of a turn in which calls started while others were in flight.
PyObject* turn_end_entry(PyObject* capsule, PyObject*) {
  CallGuard guard;
  auto* weak = static_cast<std::weak_ptr<LoopQueue>*>(PyCapsule_GetPointer(capsule, kDoneCapsule));
  if (weak == nullptr) return nullptr;
  // Gone: closing the loop wrote the held wakes.
  if (std::shared_ptr<LoopQueue> queue = weak->lock()) queue->turn_ended();
  Py_RETURN_NONE;
}

PyMethodDef kDrainDef = {"_ze_sdk_drain", drain_entry, METH_NOARGS, nullptr};
PyMethodDef kDoneDef = {"_ze_sdk_call_done", done_entry, METH_O, nullptr};
PyMethodDef kTurnEndDef = {"_ze_sdk_turn_end", turn_end_entry, METH_NOARGS, nullptr};

// How long an exit waits for the platform to hear every connection close.
constexpr std::chrono::milliseconds kExitCloseBound{1000};

// The calls that run on at exit whose futures are cancelled already are
// given up, as closing their loop would give them up: their caller gave
// them up, and the loop that would run the done-callback telling their
// work so may never run again (left stopped, or a daemon thread's that the
// exit does not wait for). Interpreter lock held; asking a future may run
// Python code, so no table is walked meanwhile.
void give_up_cancelled(std::vector<LoopQueue::RunOn>& run_on) {
  // Once the exit hook has begun stopping the runtime, no future is asked,
  // as when a loop closes then.
  if (interpreter_exiting()) return;
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  for (auto& call : run_on) {
    if (!future_cancelled(call.future.get())) continue;
    if (auto cancel = call.cancel.lock()) cancel_on_runtime(std::move(cancel));
  }
  PyErr_Restore(type, value, tb);
}

PyObject* exit_hook(PyObject*, PyObject*) {
  // Calls still pending on a loop that never closed (one running in a
  // daemon thread, or left stopped) are given up: their work starts nothing
  // more. A write or close among them runs on, what its caller handed over
  // being owed, unless its caller has cancelled it.
  std::vector<LoopQueue::RunOn> run_on;
  for (const auto& [loop, queue] : loop_queues()) queue->cancel_pending(run_on);
  give_up_cancelled(run_on);
  run_on.clear();
  g_exiting.store(true);
  // Workers may be waiting for the interpreter lock to hand a batch to a
  // loop; let them finish that while we join. Before they stop, the
  // cancels posted so far run, what writes and closes accepted goes out,
  // and every connection lets its streams go and closes: the platform would
  // otherwise hold what the calls left until its idle timeout.
  PyThreadState* released = PyEval_SaveThread();
  // The first Ctrl-C during the wait for the streams ends the wait; it is
  // taken here, so no traceback tells of it.
  const auto interrupted = [&released] {
    PyEval_RestoreThread(released);
    const bool hit = PyErr_CheckSignals() != 0;
    if (hit) PyErr_Clear();
    released = PyEval_SaveThread();
    return hit;
  };
  core::close_connections_for_exit(kExitCloseBound, interrupted);
  runtime::stop();
  PyEval_RestoreThread(released);
  Py_RETURN_NONE;
}

PyMethodDef kExitHookDef = {"_ze_sdk_stop_runtime", exit_hook, METH_NOARGS, nullptr};

PyResult<void> ensure_runtime() {
  if (interpreter_exiting()) {
    // A call from a later exit handler would wait forever on a runtime
    // that no longer runs anything.
    return fail(PyErr::runtime_error("the ze runtime has stopped: the interpreter is exiting"));
  }
  if (g_runtime_started) return {};
  Ref atexit(PyImport_ImportModule("atexit"));
  if (!atexit) return fail(PyErr::fetch());
  Ref hook(PyCFunction_New(&kExitHookDef, nullptr));
  if (!hook) return fail(PyErr::fetch());
  Ref registered(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
  if (!registered) return fail(PyErr::fetch());
  if (!runtime::start()) {
    return fail(PyErr::runtime_error("the ze runtime has stopped: the interpreter is exiting"));
  }
  g_runtime_started = true;
  return {};
}

PyResult<PyObject*> running_loop() {
  if (g_get_running_loop == nullptr) {
    Ref asyncio(PyImport_ImportModule("asyncio"));
    if (!asyncio) return fail(PyErr::fetch());
    g_get_running_loop = PyObject_GetAttrString(asyncio.get(), "get_running_loop");  // kept
    if (g_get_running_loop == nullptr) return fail(PyErr::fetch());
  }
  return checked(PyObject_CallNoArgs(g_get_running_loop));
}

PyResult<std::shared_ptr<LoopQueue>> queue_for(PyObject* loop) {
  auto& queues = loop_queues();
  if (auto it = queues.find(loop); it != queues.end()) {
    if (!it->second->gone()) return it->second;
    queues.erase(it);  // a closed loop's queue under a reused address
  }
  auto queue = std::make_shared<LoopQueue>();
  if (auto r = queue->attach(loop); !r) return fail(std::move(r).error());
  queues.emplace(loop, queue);
  return queue;
}

}  // namespace

// --- LoopQueue ---

LoopQueue::~LoopQueue() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

PyResult<void> LoopQueue::attach(PyObject* loop) {
  auto* self = new std::shared_ptr<LoopQueue>(shared_from_this());
  Ref capsule(PyCapsule_New(self, kQueueCapsule, free_queue_capsule));
  if (!capsule) {
    delete self;
    return fail(PyErr::fetch());
  }
  Ref drain(PyCFunction_New(&kDrainDef, capsule.get()));
  if (!drain) return fail(PyErr::fetch());
  capsule = Ref();  // drain holds it now
  // From here a failure lets go of drain, whose capsule calls closed(),
  // which releases on_done_.

  auto* weak = new std::weak_ptr<LoopQueue>(weak_from_this());
  Ref done_capsule(PyCapsule_New(weak, kDoneCapsule, free_done_capsule));
  if (!done_capsule) {
    delete weak;
    return fail(PyErr::fetch());
  }
  on_done_ = PyCFunction_New(&kDoneDef, done_capsule.get());
  if (on_done_ == nullptr) return fail(PyErr::fetch());
  turn_end_ = PyCFunction_New(&kTurnEndDef, done_capsule.get());
  if (turn_end_ == nullptr) return fail(PyErr::fetch());

  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ >= 0) {
    Ref fd(PyLong_FromLong(wake_fd_));
    if (!fd) return fail(PyErr::fetch());
    Ref handle(PyObject_CallMethodObjArgs(loop, names().add_reader, fd.get(), drain.get(), nullptr));
    if (handle) {
      watched_ = true;
      loop_ = loop;  // borrowed: the loop holds us, through drain
      return {};
    }
    if (!PyErr_ExceptionMatches(PyExc_NotImplementedError)) return fail(PyErr::fetch());
    PyErr_Clear();
    ::close(wake_fd_);
    wake_fd_ = -1;
  }
  loop_ = Py_NewRef(loop);
  drain_ = drain.release();
  return {};
}

void LoopQueue::release_if_idle() {
  if (!watched_ && pending_.empty()) detach();
}

void LoopQueue::detach() {
  // Only with nothing pending, on the loop's thread or in the runtime
  // thread's schedule_drain that found the loop closed: no other runtime
  // thread can be about to schedule a drain for this loop.
  auto& queues = loop_queues();
  if (auto it = queues.find(loop_); it != queues.end() && it->second.get() == this) queues.erase(it);
  PyObject* loop = loop_;
  PyObject* drain = drain_;
  loop_ = nullptr;
  drain_ = nullptr;
  Py_XDECREF(drain);
  Py_XDECREF(loop);
}

void LoopQueue::closed() {
  Py_CLEAR(on_done_);
  Py_CLEAR(turn_end_);
  // The turn's end will not come: the calls started in it still run.
  turn_end_scheduled_ = false;
  held_wakes_.wake_all();
  if (!watched_) return;  // detach let go of the capsule; nothing was watched
  auto& queues = loop_queues();
  if (auto it = queues.find(loop_); it != queues.end() && it->second.get() == this) queues.erase(it);
  loop_ = nullptr;
  std::vector<Item> lost = close_pending();
  // Once the exit hook has begun nothing is printed, as nothing is
  // delivered (wake()).
  if (!lost.empty() && !interpreter_exiting()) {
    Ref error(loop_closed_error());
    if (!error) PyErr_WriteUnraisable(nullptr);
    print_lost(error.get(), lost);
  }
  lost.clear();
}

std::vector<LoopQueue::Item> LoopQueue::close_pending() {
  // Nothing can complete these futures any more. One already cancelled
  // whose done-callback never ran (the loop closed with it scheduled) has
  // its call cancelled here instead, and nobody waits for its outcome.
  // After the exit hook has begun no future is asked: nothing is printed
  // then, and the runtime takes no more work.
  auto futures = std::move(pending_);
  pending_.clear();
  const bool ask = !interpreter_exiting();
  // A loop collected while an exception is being handled must not see it.
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  std::unordered_set<std::uint64_t> awaited;
  for (auto& [key, p] : futures) {
    const bool cancelled = ask && future_cancelled(p.future);
    if (!cancelled) {
      awaited.insert(p.serial);
    } else if (auto cancel = p.cancel.lock()) {
      cancel_on_runtime(std::move(cancel));
    }
    release_ref(p.future);
  }
  PyErr_Restore(type, value, tb);
  std::vector<Item> queued;
  std::vector<Item> reported;
  {
    std::lock_guard lock(mu_);
    dead_ = true;
    loop_closed_ = true;
    awaited_ = std::move(awaited);
    queued.swap(items_);
    for (Item& item : queued) {
      if (awaited_.erase(item.ticket.serial) != 0) reported.push_back(std::move(item));
    }
  }
  // Outside the lock: a dropped outcome may hand something back to its
  // owner (a stream step), which can deliver anew.
  queued.clear();
  return reported;
}

CallTicket LoopQueue::add_pending(PyObject* future, const std::shared_ptr<core::CallCancel>& cancel,
                                  AtExit at_exit) {
  const CallTicket ticket{key_of(future), ++next_serial_};
  pending_.emplace(ticket.key, Pending{Py_NewRef(future), ticket.serial, cancel, at_exit});
  return ticket;
}

PyResult<void> LoopQueue::future_done(PyObject* future) {
  const std::uintptr_t key = key_of(future);
  // A future the table does not hold has had its outcome (or was let go
  // of); the table holds the future, so its address names no other call.
  if (!pending_.contains(key)) return {};
  PyObject* cancelled = call_method(future, names().cancelled, nullptr);  // new ref
  if (cancelled == nullptr) return fail(PyErr::fetch());
  const bool was_cancelled = cancelled == Py_True;
  Py_DECREF(cancelled);
  // Completed by someone else: its outcome is still awaited, and dropped
  // on arrival.
  if (!was_cancelled) return {};
  // Looked up again: cancelled() of a future a foreign loop made could have
  // run any code.
  auto it = pending_.find(key);
  if (it == pending_.end()) return {};
  std::shared_ptr<core::CallCancel> cancel = it->second.cancel.lock();
  // The outcome is not waited for: a late one is dropped where it is made,
  // or finds no ticket here, so it never needs this loop (which may be
  // closed by then).
  forget(key);
  // Expired: the work has finished and let go of it; nothing to stop. The
  // work's cancellation handler belongs on the runtime, where the work's
  // own state lives.
  if (cancel) cancel_on_runtime(std::move(cancel));
  return {};
}

void LoopQueue::end_turn_later() {
  if (held_wakes_.empty() || turn_end_scheduled_) return;
  // Queued behind the callbacks already ready, it runs once the tasks this
  // turn resumed have made their calls.
  PyObject* handle = turn_end_ == nullptr ? nullptr : call_method(loop_, names().call_soon, turn_end_);
  if (handle == nullptr) {
    // Not scheduled (the loop is closing): woken at once, as a lone call is.
    PyErr_Clear();
    held_wakes_.wake_all();
    return;
  }
  Py_DECREF(handle);
  turn_end_scheduled_ = true;
}

void LoopQueue::turn_ended() {
  turn_end_scheduled_ = false;
  held_wakes_.wake_all();
}

void LoopQueue::cancel_pending(std::vector<RunOn>& run_on) {
  for (auto& [key, p] : pending_) {
    if (p.at_exit == AtExit::run_on) {
      run_on.push_back(RunOn{Ref::borrow(p.future), p.cancel});
    } else if (auto cancel = p.cancel.lock()) {
      cancel_on_runtime(std::move(cancel));
    }
  }
}

void LoopQueue::forget(std::uintptr_t key) {
  auto it = pending_.find(key);
  if (it == pending_.end()) return;
  PyObject* future = it->second.future;
  pending_.erase(it);
  release_ref(future);
  release_if_idle();
}

void LoopQueue::push(CallTicket ticket, std::unique_ptr<Delivery> outcome) {
  bool was_empty = false;
  bool closed = false;
  {
    std::lock_guard lock(mu_);
    if (dead_) {
      closed = loop_closed_ && awaited_.erase(ticket.serial) != 0;
    } else {
      was_empty = items_.empty();
      items_.push_back(Item{ticket, std::move(outcome)});
    }
  }
  // Any other late outcome is a cancelled call's (or one a detached
  // queue's loop never waited for): nobody waits for it, and it is dropped
  // on return.
  if (closed) lose(std::move(outcome));
  if (was_empty) wake();
}

void LoopQueue::lose(std::unique_ptr<Delivery> outcome) {
  // After the exit hook has begun, the interpreter lock is off limits: the
  // outcome is dropped unreported.
  if (interpreter_exiting()) return;
  WorkerGil gil;
  Ref error(loop_closed_error());
  if (!error) PyErr_WriteUnraisable(nullptr);
  std::vector<Item> lost;
  lost.push_back(Item{CallTicket{}, std::move(outcome)});
  print_lost(error.get(), lost);
}

void LoopQueue::wake() {
  if (!watched_) {
    schedule_drain();
    return;
  }
  // After the exit hook has begun, the loop is not woken: outcomes stay
  // queued and are never delivered, so no delivery runs Python code from our
  // frames while the interpreter finalises (a thread that wants the lock
  // then is ended by an unwind that would release references without it).
  if (interpreter_exiting()) return;
  // Only the push that finds the queue empty writes; the drain reads the
  // counter before it takes the items, so no push is left without a wake.
  const std::uint64_t one = 1;
  while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void LoopQueue::schedule_drain() {
  // After the exit hook has begun, the interpreter lock is off limits: the
  // outcome stays queued and is never delivered.
  if (interpreter_exiting()) return;
  WorkerGil gil;
  std::vector<Item> dropped;
  if (loop_ == nullptr) {
    // Detached: every call it served is done. Only the outcome of a
    // cancelled call can come this late, and nobody waits for it.
    {
      std::lock_guard lock(mu_);
      dead_ = true;
      dropped.swap(items_);
    }
    // Outside the lock: a dropped outcome may hand something back to its
    // owner (a stream step), which can deliver anew.
    dropped.clear();
    return;
  }
  PyObject* handle = call_method(loop_, names().call_soon_threadsafe, drain_);  // new ref
  if (handle == nullptr) {
    // Typically a closed loop: nobody can receive these outcomes any more.
    // Each is printed as the error scheduling its delivery met, and lost.
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (value != nullptr && tb != nullptr) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    Ref error(value);
    // Nothing can complete the futures still pending, nor drain this
    // queue: it lets go of them and of the loop, as a watched loop's
    // queue does when the loop closes. The loop's thread has no more use
    // for the table, and the interpreter lock guards it here as there.
    dropped = close_pending();
    print_lost(error.get(), dropped);
    detach();
  }
  Py_XDECREF(handle);
  // Dropped with the interpreter lock held: an outcome that owns a
  // resource warns about it when released.
  dropped.clear();
}

void LoopQueue::drain() {
  if (watched_) {
    std::uint64_t count = 0;
    while (::read(wake_fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }
  // The emptied vector of the last batch goes back under the lock, so the
  // runtime's next push finds room instead of allocating.
  std::vector<Item> batch = std::move(spare_);
  {
    std::lock_guard lock(mu_);
    batch.swap(items_);
  }
  for (Item& item : batch) {
    if (interpreter_exiting()) break;  // as in wake(); the rest is dropped here
    deliver_one(item);
  }
  batch.clear();  // outside the lock: a dropped outcome may deliver anew
  spare_ = std::move(batch);
  release_if_idle();
}

void LoopQueue::deliver_one(Item& item) {
  auto it = pending_.find(item.ticket.key);
  // A cancelled call's, or one for an earlier future at the same address.
  if (it == pending_.end() || it->second.serial != item.ticket.serial) return;
  Ref future(it->second.future);
  pending_.erase(it);

  // The done-callback only watches for a cancellation, which can no longer
  // come: taken off, it costs the loop no scheduled call on completion. Its
  // removal also tells a pending future, the common case, without a done()
  // call: a future that is done (cancelled, or completed by someone else)
  // has handed its callbacks to the loop and holds none. Only when none was
  // removed is done() asked, since code holding the callback could have
  // taken it off a future that is still pending.
  PyObject* removed = call_method(future.get(), names().remove_done_callback, on_done_);  // new ref
  int overflow = 0;
  const bool none_removed = removed != nullptr && PyLong_Check(removed) &&
                            PyLong_AsLongAndOverflow(removed, &overflow) == 0 && overflow == 0;
  Py_XDECREF(removed);
  if (removed == nullptr) PyErr_Clear();  // asked again below
  if (removed == nullptr || none_removed) {
    PyObject* done = call_method(future.get(), names().done, nullptr);  // new ref
    bool skip = false;
    if (done == nullptr) {
      PyErr_WriteUnraisable(future.get());  // report and try to deliver anyway
    } else {
      skip = done == Py_True;
      Py_DECREF(done);
    }
    if (skip) return;  // cancelled (or completed by someone else): drop the outcome
  }

  PyResult<PyObject*> value = [&]() -> PyResult<PyObject*> {
    try {
      return item.outcome->to_py();
    } catch (const abi::__forced_unwind&) {
      throw;
    } catch (const std::exception& e) {
      return fail(task_fault(e.what()));
    } catch (...) {
      return fail(task_fault("a fault without text"));
    }
  }();
  Ref v;
  Ref exception;
  if (value) {
    v = Ref(*value);
  } else {
    exception = Ref(std::move(value).error().into_instance());
    if (!exception) {
      PyErr_WriteUnraisable(future.get());
      return;
    }
  }
  PyObject* result = v ? call_method(future.get(), names().set_result, v.get())
                       : call_method(future.get(), names().set_exception, exception.get());
  if (result == nullptr) PyErr_WriteUnraisable(future.get());
  Py_XDECREF(result);
}

// --- CallSink ---

void CallSink::deliver(std::unique_ptr<Delivery> outcome) const {
  queue_->push(ticket_, std::move(outcome));
}

bool interpreter_exiting() { return g_exiting.load() || runtime::stopped(); }

std::size_t pending_call_count() {
  std::size_t count = 0;
  for (const auto& [loop, queue] : loop_queues()) count += queue->pending_count();
  return count;
}

WorkerGil::WorkerGil() : state_(PyGILState_Ensure()) {
  thread_local bool kept = false;
  if (!kept && state_ == PyGILState_UNLOCKED && runtime::on_worker_thread()) {
    kept = true;
    (void)PyGILState_Ensure();  // never released: keeps this thread's state
  }
}

// --- begin_call ---

PyResult<StartedCall> begin_call(AtExit at_exit) {
  auto loop_result = running_loop();
  if (!loop_result) return fail(std::move(loop_result).error());
  Ref loop(*loop_result);
  if (auto r = ensure_runtime(); !r) return fail(std::move(r).error());

  auto queue = queue_for(loop.get());
  if (!queue) return fail(std::move(queue).error());
  // A new queue with nothing pending must not outlive a failure below.
  auto abandon = [&] { (*queue)->release_if_idle(); };

  Ref future(call_method(loop.get(), names().create_future, nullptr));
  if (!future) {
    auto e = PyErr::fetch();
    abandon();
    return fail(std::move(e));
  }
  auto cancel = std::make_shared<core::CallCancel>();
  LoopQueue* in_turn = (*queue)->starts_in_turn() ? queue->get() : nullptr;
  const CallTicket ticket = (*queue)->add_pending(future.get(), cancel, at_exit);
  Ref added(call_method(future.get(), names().add_done_callback, (*queue)->on_done()));
  if (!added) {
    auto e = PyErr::fetch();
    (*queue)->forget(ticket.key);  // lets go of a queue this call made
    return fail(std::move(e));
  }
  return StartedCall{future.release(), CallSink(std::move(*queue), ticket, std::move(cancel)), in_turn};
}

// --- StartInTurn ---

StartInTurn::StartInTurn(const StartedCall& call) : queue_(call.in_turn) {
  if (queue_ != nullptr) deferral_.emplace(queue_->held_wakes());
}

StartInTurn::~StartInTurn() {
  if (queue_ == nullptr) return;
  deferral_.reset();
  queue_->end_turn_later();
}

}  // namespace ze::binding
