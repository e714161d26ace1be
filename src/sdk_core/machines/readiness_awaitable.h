// The readiness question and wait as awaitables, for the core's call
// bodies (creation, snapshots) and their tests. Internal to the core: it
// carries Asio.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>

#include "rpc_types/ops/vm.h"
#include "sdk_core/cancel_watch.h"
#include "sdk_core/machines/readiness.h"
#include "support/uuid.h"

namespace ze::core::machines {

// The longest one question may be held.
inline constexpr std::chrono::milliseconds kMaxReadyHold = std::chrono::seconds(540);
// Questions start at least this far apart.
inline constexpr std::chrono::milliseconds kReadyPollSpacing = std::chrono::milliseconds(250);

using ReadyRequest = rpc::ops::vm::system_ready::Request;
using ReadyReply = rpc::ops::vm::system_ready::Success;
// Builds the request of one attempt of a question (1 for the first), so a
// retried attempt carries the hold that is left, not the first one's.
using ReadyRequestBuilder = std::function<ReadyRequest(std::uint32_t attempt)>;
// Asks one question: one logical unary call, its retries included.
using AskReady = std::function<boost::asio::awaitable<Result<ReadyReply, SdkError>>(ReadyRequestBuilder build)>;

struct ReadyClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)> sleep;
};

// `now + timeout`, saturating at the clock's end instead of overflowing.
std::chrono::steady_clock::time_point saturating_deadline(std::chrono::steady_clock::time_point now,
                                                          std::uint64_t timeout_ms);

// Repeats held questions until Ready (true), a NotReady answered at or
// after the deadline (false), or an error (returned at once). Each
// question is held for the smaller of what is left and 540 s; starts are
// at least 250 ms apart; the deadline is looked at only after an answer.
boost::asio::awaitable<Result<bool, SdkError>> wait_ready_loop(const AskReady& ask, uuid::Uuid id,
                                                               rpc::ReadinessTier tier, std::uint64_t timeout_ms,
                                                               const ReadyClock& clock);

// One question through the client's unary call, in its span `system_ready`.
boost::asio::awaitable<Result<ReadyReply, SdkError>> ask_system_ready(ClientInner& inner, ReadyRequestBuilder build,
                                                                      CancelWatch* cancel);

// One question held for `wait_ms` (creation's readiness).
boost::asio::awaitable<Result<ReadyReply, SdkError>> system_ready(ClientInner& inner, uuid::Uuid id,
                                                                  rpc::ReadinessTier tier, std::uint64_t wait_ms,
                                                                  CancelWatch* cancel);

}  // namespace ze::core::machines
