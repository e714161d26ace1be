#include "sdk_core/machines/status_watch.h"

#include <limits>

#include "rpc_types/catalogue.h"
#include "runtime/select.h"
#include "sdk_core/client/retry.h"
#include "sdk_core/client/streaming.h"
#include "sdk_core/client/unary.h"
#include "sdk_core/spawn_call.h"

namespace ze::core::machines {
namespace cat = rpc::catalogue;

struct StatusWatch::State {
  explicit State(CallCancel& drop) : dropped(drop) {}
  ClientHandle client;
  uuid::Uuid id;
  Pacing pacing;
  std::optional<runtime::Receiver<rpc::subscribe::VmStatusEvent>> subscription;
  std::uint32_t closures = 0;
  bool ended = false;
  // Fires when the watch is dropped. A step may be running then (its
  // __anext__ cancelled, the step left for a next one that never comes): it
  // ends at once, wherever it waits, and subscribes no more.
  CancelWatch dropped;
};

StatusWatch::StatusWatch(ClientHandle client, uuid::Uuid id, Pacing pacing)
    : drop_(std::make_shared<CallCancel>()), state_(std::make_shared<State>(*drop_)) {
  if (!pacing.delay) pacing.delay = status_resubscribe_delay;
  if (!pacing.sleep) pacing.sleep = runtime_sleep;
  state_->client = std::move(client);
  state_->id = id;
  state_->pacing = std::move(pacing);
}

StatusWatch::~StatusWatch() { drop_->cancel(); }

void StatusWatch::next(Completion<std::optional<rpc::subscribe::VmStatusEvent>> done) {
  using T = std::optional<rpc::subscribe::VmStatusEvent>;
  spawn_call(*state_->client, std::move(done), [state = state_](CancelWatch&) -> boost::asio::awaitable<Result<T, SdkError>> {
    constexpr const char* kTarget = "ze_sdk_core::branch";
    while (!state->ended) {
      if (state->dropped.cancelled()) {
        // Nobody reads on: the subscription's call task ends once its
        // receiver is gone.
        state->subscription.reset();
        state->ended = true;
        break;
      }
      if (!state->subscription) {
        // Every subscription sends the same request: nothing of an earlier
        // one is carried over.
        auto transport = co_await state->client->transport();
        if (state->dropped.cancelled()) continue;
        if (transport) {
          cat::StreamingSubscribeVmStatus::Request request;
          request.vm_id = state->id.bytes();
          auto ends = call<cat::StreamingSubscribeVmStatus>(*transport, request);
          state->subscription = std::move(ends.items);
        }
      }
      if (state->subscription) {
        const std::size_t ready = co_await runtime::first_ready(std::nullopt, state->dropped.receiver(),
                                                                *state->subscription);
        if (ready == 0) continue;
        auto event = co_await state->subscription->recv();
        if (event) {
          state->closures = 0;
          co_return T(std::move(*event));
        }
        state->subscription.reset();
      }
      // However it ended (closed, refused, undecodable, unreachable), it
      // counts as one closure.
      if (state->closures < std::numeric_limits<std::uint32_t>::max()) ++state->closures;
      if (state->closures >= kMaxStatusClosures) {
        tracing::event(tracing::Level::warn, kTarget, "vm status subscription terminating; reconnect attempts exhausted",
                       {{"vm_id", state->id.hyphenated()}, {"failures", std::to_string(state->closures)}});
        state->ended = true;
        break;
      }
      const auto delay = state->pacing.delay(state->closures);
      tracing::event(tracing::Level::info, kTarget, "vm status stream closed; reconnecting with resume marker",
                     {{"vm_id", state->id.hyphenated()},
                      {"attempt", std::to_string(state->closures)},
                      {"backoff", duration_debug(delay)}});
      // A drop ends the pause; the loop's first check then ends the watch.
      co_await sleep_unless_cancelled(state->pacing.sleep, delay, &state->dropped);
    }
    co_return T{};
  });
}

}  // namespace ze::core::machines
