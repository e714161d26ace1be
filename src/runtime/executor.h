// The runtime's Asio executors, for the .cc files that run coroutines or
// timers on them. Includes Asio: keep it out of headers.
#pragma once

#include <boost/asio/io_context.hpp>

namespace ze::runtime {

// The event queue of a worker for a new owner of state (a client with its
// connections): each call picks the next worker in turn, starting it the
// first time. Everything the owner does runs there, on that one thread.
// Once the runtime is stopped: a queue nobody runs, so what is posted to it
// is dropped like any late work.
boost::asio::io_context& assign_home();

// The calling worker's event queue, or the first worker's off the runtime
// (started on first use, as start()). Its run() belongs to the worker;
// callers only post, dispatch or spawn onto it.
boost::asio::io_context& io_context();

}  // namespace ze::runtime
