// The status watch with its pauses replaceable, for the core's tests: the
// pause is slept by an awaitable. Internal to the core: it carries Asio.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "sdk_core/machines/status_watch.h"

namespace ze::core::machines {

// How a backoff pause is slept and how long it is; an empty member keeps
// the watch's own.
struct StatusPacing {
  std::function<std::chrono::nanoseconds(std::uint32_t closures)> delay;
  std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)> sleep;
};

// watch_status, paced by `pacing`.
std::unique_ptr<StatusWatch> watch_status(ClientHandle client, uuid::Uuid id, StatusPacing pacing);

}  // namespace ze::core::machines
