// The process-wide asynchronous runtime: a few worker threads, each running
// an event queue of its own.
//
// Everything asynchronous in the client runs here: call bodies, timers, the
// transport. Work that shares state lives on one worker (a client, its
// connections, their streams and the calls running on them), so its path
// never crosses threads; owners are spread over the workers, and a worker
// starts only when the first owner lands on it. The runtime starts on first
// use and is stopped once, at process exit (the Python binding stops it
// from an interpreter exit hook, so no worker takes the interpreter lock
// once finalisation has begun). A stopped runtime never restarts.
//
// This header carries no Asio: code that needs an executor includes
// runtime/executor.h.
#pragma once

#include <functional>

namespace ze::runtime {

// Starts the first worker if it is not running. Safe from any thread;
// cheap once started. Returns false when the runtime has been stopped.
bool start();

// Queues `work` to run once on a worker thread (the calling worker when
// called from one, else the first), starting the runtime if needed. After
// stop() the work is dropped without running. An exception escaping `work`
// is swallowed at the top of the worker's handler: work reports failures
// through its own completion, never by throwing.
void post(std::function<void()> work);

// Stops the workers and joins them, and stops the blocking pool
// (runtime/blocking_pool.h), whose threads are not joined: one may be stuck
// in a stalled read. Work still queued never runs and is never destroyed (the runtime is leaked on purpose: its destruction during
// static teardown would race whatever the work items still own).
// Idempotent; must not be called from a worker thread.
void stop();

// Whether stop() has begun. Readable from any thread.
bool stopped();

// Whether the calling thread is one of the runtime's workers.
bool on_worker_thread();

// How many workers have been started so far.
unsigned worker_count();

}  // namespace ze::runtime
