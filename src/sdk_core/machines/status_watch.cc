#include "sdk_core/machines/status_watch.h"

#include <limits>

#include "rpc_types/catalogue.h"
#include "runtime/select.h"
#include "sdk_core/client/retry.h"
#include "sdk_core/client/streaming.h"
#include "sdk_core/client/unary.h"
#include "sdk_core/core_stream_steps.h"
#include "sdk_core/machines/status_watch_awaitable.h"
#include "sdk_core/spawn_call.h"

namespace ze::core::machines {
namespace cat = rpc::catalogue;

struct StatusWatchState {
  ClientHandle client;
  uuid::Uuid id;
  StatusPacing pacing;
  std::optional<runtime::Receiver<rpc::subscribe::VmStatusEvent>> subscription;
  std::uint32_t closures = 0;
  bool ended = false;
  // Fired by the drop. A step may be running then (its __anext__
  // cancelled, the step left for a next one that never comes): it ends at
  // once, wherever it waits, and subscribes no more.
  std::shared_ptr<CallCancel> drop_cancel = std::make_shared<CallCancel>();
  CancelWatch dropped{*drop_cancel};

  boost::asio::awaitable<Result<std::optional<rpc::subscribe::VmStatusEvent>, SdkError>> step();
  void drop() { drop_cancel->cancel(); }
};

boost::asio::awaitable<Result<std::optional<rpc::subscribe::VmStatusEvent>, SdkError>> StatusWatchState::step() {
  using T = std::optional<rpc::subscribe::VmStatusEvent>;
  constexpr const char* kTarget = "ze_sdk_core::branch";
  while (!ended) {
    // Nobody reads on, or the process is exiting and nothing subscribes
    // again: the subscription's call task ends once its receiver is gone.
    if (dropped.cancelled() || quic::exiting()) {
      subscription.reset();
      ended = true;
      break;
    }
    if (!subscription) {
      // Every subscription sends the same request: nothing of an earlier
      // one is carried over.
      auto transport = co_await client->transport();
      if (dropped.cancelled()) continue;
      if (transport) {
        cat::StreamingSubscribeVmStatus::Request request;
        request.vm_id = id.bytes();
        auto ends = call<cat::StreamingSubscribeVmStatus>(*transport, request);
        subscription = std::move(ends.items);
      }
    }
    if (subscription) {
      const std::size_t ready = co_await runtime::first_ready(std::nullopt, dropped.receiver(),
                                                              *subscription);
      if (ready == 0) continue;
      auto event = co_await subscription->recv();
      if (event) {
        closures = 0;
        co_return T(std::move(*event));
      }
      subscription.reset();
    }
    // Ended by the process's exit: the loop's first check ends the watch,
    // with no reconnect to announce and no pause before it.
    if (quic::exiting()) continue;
    // However it ended (closed, refused, undecodable, unreachable), it
    // counts as one closure.
    if (closures < std::numeric_limits<std::uint32_t>::max()) ++closures;
    if (closures >= kMaxStatusClosures) {
      tracing::event(tracing::Level::warn, kTarget, "vm status subscription terminating; reconnect attempts exhausted",
                     {{"vm_id", id.hyphenated()}, {"failures", std::to_string(closures)}});
      ended = true;
      break;
    }
    const auto delay = pacing.delay(closures);
    tracing::event(tracing::Level::info, kTarget, "vm status stream closed; reconnecting with resume marker",
                   {{"vm_id", id.hyphenated()},
                    {"attempt", std::to_string(closures)},
                    {"backoff", duration_debug(delay)}});
    // A drop ends the pause; the loop's first check then ends the watch.
    co_await sleep_unless_cancelled(pacing.sleep, delay, &dropped);
  }
  co_return T{};
}

std::unique_ptr<StatusWatch> watch_status(ClientHandle client, uuid::Uuid id) {
  return watch_status(std::move(client), id, StatusPacing{});
}

std::unique_ptr<StatusWatch> watch_status(ClientHandle client, uuid::Uuid id, StatusPacing pacing) {
  if (!pacing.delay) pacing.delay = status_resubscribe_delay;
  if (!pacing.sleep) pacing.sleep = runtime_sleep;
  auto state = std::make_shared<StatusWatchState>();
  state->client = std::move(client);
  state->id = id;
  state->pacing = std::move(pacing);
  return std::make_unique<StatusWatch>(std::move(state));
}

}  // namespace ze::core::machines

// The streams of this file, instantiated once here.
template class ze::core::CoreStream<ze::rpc::subscribe::VmStatusEvent, ze::core::machines::StatusWatchState>;
