/*
 * Asks the platform whether a machine's guest has booted, either once or repeatedly until a
 * deadline. The two entry points at the end spawn a call on the client and deliver a bool or an
 * error through the completion. The single check sends one unheld question. The wait hands the
 * loop a question function and a clock, so the loop itself touches neither the network nor real
 * time. "Not ready" is an ordinary false, while a failed call ends either path with its error.
 */
#include "sdk_core/machines/readiness.h"
#include "sdk_core/machines/readiness_awaitable.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "rpc_types/catalogue.h"
#include "sdk_core/client/unary.h"
#include "sdk_core/unary_op.h"
#include "sdk_core/spawn_call.h"

namespace ze::core::machines {
namespace cat = rpc::catalogue;
using Clock = std::chrono::steady_clock;

namespace {


// Rounds down, so 1.9 ms gives 1 and anything under a millisecond gives 0. The guard keeps a
// negative duration from wrapping to a huge unsigned count.
std::uint64_t whole_ms(Clock::duration d) {
  if (d <= Clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

bool is_ready(const ReadyReply& reply) { return std::holds_alternative<rpc::ops::vm::system_ready::Ready>(reply); }

// The span of one question: the machine, the tier, and how long the
// platform may hold it.
tracing::Span question_span(const ReadyRequest& request) {
  tracing::Span span("system_ready", "ze_sdk_core::shell::open", tracing::Level::info, {"vm_id", "tier", "wait"});
  span.record("vm_id", uuid::Uuid(request.vm_id).hyphenated());
  span.record("tier", request.tier == rpc::ReadinessTier::booted ? "Booted" : "Answering");
  // The hold as a duration's debug form; one too long for a duration in
  // nanoseconds (centuries) shows as the longest that is.
  constexpr std::uint64_t kLongestMs = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  span.record("wait", duration_debug(std::chrono::milliseconds(std::min(request.wait_ms, kLongestMs))));
  return span;
}

}  // namespace

Clock::time_point saturating_deadline(Clock::time_point now, std::uint64_t timeout_ms) {
  using std::chrono::milliseconds;
  // Comparing in milliseconds before adding avoids overflow both in the sum and in the cast to the
  // signed count: a timeout of 2^64-1 gets the clock's last instant. This relies on `now` not
  // lying before the clock's epoch, or the subtraction itself would overflow.
  const auto room = Clock::time_point::max() - now;
  const auto room_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(room).count());
  if (timeout_ms >= room_ms) return Clock::time_point::max();
  return now + milliseconds(static_cast<milliseconds::rep>(timeout_ms));
}

boost::asio::awaitable<Result<bool, SdkError>> wait_ready_loop(const AskReady& ask, uuid::Uuid id,
                                                               rpc::ReadinessTier tier, std::uint64_t timeout_ms,
                                                               const ReadyClock& clock) {
  // Fixed once for the whole wait. A timeout of 0 still asks one question, with a hold of 0.
  const Clock::time_point deadline = saturating_deadline(clock.now(), timeout_ms);
  for (;;) {
    const Clock::time_point start = clock.now();
    // Each attempt, retries included, is held for what is left then.
    ReadyRequestBuilder build = [&clock, deadline, id, tier](std::uint32_t) {
      const Clock::time_point now = clock.now();
      const Clock::duration left = deadline > now ? deadline - now : Clock::duration::zero();
      // Both operands are milliseconds. With 600 s left the hold is 540000; with 60 s left it is
      // 60000.
      const std::uint64_t hold = std::min<std::uint64_t>(whole_ms(left), kMaxReadyHold.count());
      return ReadyRequest{id.bytes(), tier, hold};
    };
    auto reply = co_await ask(std::move(build));
    if (!reply) co_return fail(std::move(reply).error());
    // Tested before the deadline, so a Ready that arrives late still counts as true.
    if (is_ready(*reply)) co_return true;
    const Clock::time_point replied = clock.now();
    if (replied >= deadline) co_return false;
    const Clock::duration elapsed = replied - start;
    if (elapsed < kReadyPollSpacing) {
      // A reply after 40 ms leads to a pause of 210 ms, or of 100 ms if only that much time
      // remains. Cut short that way, the pause ends about at the deadline, and one last question
      // goes out with little or no hold.
      const Clock::duration pause = std::min<Clock::duration>(deadline - replied, kReadyPollSpacing - elapsed);
      const auto pause_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(pause);
      // The sleep returns nothing, so a pause cut short by a cancel simply loops round;
      // `ask_system_ready` then turns the cancel into an error.
      co_await clock.sleep(pause_ns);
    }
  }
}

// Calls the builder once more than the attempts need, to fill the span, so a builder must tolerate
// extra calls.
boost::asio::awaitable<Result<ReadyReply, SdkError>> ask_system_ready(ClientInner& inner, ReadyRequestBuilder build,
                                                                      CancelWatch* cancel) {
  // A wait given up between two questions asks no further one.
  if (cancel && cancel->cancelled()) co_return fail(CancelWatch::abandoned());
  // The span tells the hold of the question's first attempt.
  auto span = question_span(build(1));
  co_return co_await unary_op_built<cat::VmSystemReady>(inner, std::move(build), cancel);
}

// The request is fixed up front, so unlike `ask_system_ready` the hold does not shrink between
// attempts.
boost::asio::awaitable<Result<ReadyReply, SdkError>> system_ready(ClientInner& inner, uuid::Uuid id,
                                                                  rpc::ReadinessTier tier, std::uint64_t wait_ms,
                                                                  CancelWatch* cancel) {
  ReadyRequest request{id.bytes(), tier, wait_ms};
  auto span = question_span(request);
  co_return co_await unary_op<cat::VmSystemReady>(inner, request, cancel);
}

void machine_is_ready(const ClientHandle& client, uuid::Uuid id, Completion<bool> done) {
  spawn_transport_call(client, std::move(done), [client, id](CancelWatch& cancel) -> boost::asio::awaitable<Result<bool, SdkError>> {
    tracing::Span span("system_ready", kBranchTarget, tracing::Level::info, {"vm_id"});
    span.record("vm_id", id.hyphenated());
    auto reply = co_await system_ready(*client, id, rpc::ReadinessTier::booted, 0, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return is_ready(*reply);
  });
}

void machine_wait_ready(const ClientHandle& client, uuid::Uuid id, std::uint64_t timeout_ms, Completion<bool> done) {
  spawn_transport_call(client, std::move(done), [client, id, timeout_ms](CancelWatch& cancel) -> boost::asio::awaitable<Result<bool, SdkError>> {
    tracing::Span span("wait_ready", kBranchTarget, tracing::Level::info, {"vm_id", "tier"});
    span.record("vm_id", id.hyphenated());
    span.record("tier", "Booted");
    AskReady ask = [&](ReadyRequestBuilder build) { return ask_system_ready(*client, std::move(build), &cancel); };
    // A cancel cuts the pause between two questions short.
    const ReadyClock clock{[] { return Clock::now(); },
                           [&cancel](std::chrono::nanoseconds d) -> boost::asio::awaitable<void> {
                             co_await sleep_unless_cancelled(runtime_sleep, d, &cancel);
                           }};
    // Awaited here because the loop takes `ask` and `clock` by reference and both live in this
    // coroutine's frame.
    co_return co_await wait_ready_loop(ask, id, rpc::ReadinessTier::booted, timeout_ms, clock);
  });
}

}  // namespace ze::core::machines
