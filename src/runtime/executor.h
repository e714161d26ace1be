// The runtime's Asio executor, for the .cc files that run coroutines or
// timers on it. Includes Asio: keep it out of headers.
#pragma once

#include <boost/asio/io_context.hpp>

namespace ze::runtime {

// The runtime's io_context, started on first use (as start()). Its run()
// belongs to the workers; callers only post, dispatch or spawn onto it.
boost::asio::io_context& io_context();

}  // namespace ze::runtime
