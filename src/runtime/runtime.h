// The process-wide asynchronous runtime: a few worker threads that share one
// event queue.
//
// Everything asynchronous in the client runs here: call bodies, timers, the
// transport. The runtime starts on first use and is stopped once, at process
// exit (the Python binding stops it from an interpreter exit hook, so no
// worker takes the interpreter lock once finalisation has begun). A stopped
// runtime never restarts.
//
// This header carries no Asio: code that needs the executor itself includes
// runtime/executor.h.
#pragma once

#include <functional>

namespace ze::runtime {

// Starts the workers if they are not running. Safe from any thread; cheap
// once started. Returns false when the runtime has been stopped.
bool start();

// Queues `work` to run once on a worker thread, starting the runtime if
// needed. After stop() the work is dropped without running. An exception
// escaping `work` is swallowed at the top of the worker's handler: work
// reports failures through its own completion, never by throwing.
void post(std::function<void()> work);

// Stops the workers and joins them. Work still queued never runs and is
// never destroyed (the runtime is leaked on purpose: its destruction during
// static teardown would race whatever the work items still own).
// Idempotent; must not be called from a worker thread.
void stop();

// Whether stop() has begun. Readable from any thread.
bool stopped();

// Whether the calling thread is one of the runtime's workers.
bool on_worker_thread();

}  // namespace ze::runtime
