#include "sdk_core/machines/status_watch.h"

#include <limits>

#include "rpc_types/catalogue.h"
#include "sdk_core/client/retry.h"
#include "sdk_core/client/streaming.h"
#include "sdk_core/client/unary.h"
#include "sdk_core/spawn_call.h"

namespace ze::core::machines {
namespace cat = rpc::catalogue;

struct StatusWatch::State {
  ClientHandle client;
  uuid::Uuid id;
  Pacing pacing;
  std::optional<runtime::Receiver<rpc::subscribe::VmStatusEvent>> subscription;
  std::uint32_t closures = 0;
  bool ended = false;
};

StatusWatch::StatusWatch(ClientHandle client, uuid::Uuid id, Pacing pacing) : state_(std::make_shared<State>()) {
  if (!pacing.delay) pacing.delay = status_resubscribe_delay;
  if (!pacing.sleep) pacing.sleep = runtime_sleep;
  state_->client = std::move(client);
  state_->id = id;
  state_->pacing = std::move(pacing);
}

StatusWatch::~StatusWatch() = default;

void StatusWatch::next(Completion<std::optional<rpc::subscribe::VmStatusEvent>> done) {
  using T = std::optional<rpc::subscribe::VmStatusEvent>;
  spawn_call(std::move(done), [state = state_](CancelWatch&) -> boost::asio::awaitable<Result<T, SdkError>> {
    constexpr const char* kTarget = "ze_sdk_core::branch";
    while (!state->ended) {
      if (!state->subscription) {
        // Every subscription sends the same request: nothing of an earlier
        // one is carried over.
        auto transport = co_await state->client->transport();
        if (transport) {
          cat::StreamingSubscribeVmStatus::Request request;
          request.vm_id = state->id.bytes();
          auto ends = call<cat::StreamingSubscribeVmStatus>(*transport, request);
          state->subscription = std::move(ends.items);
        }
      }
      if (state->subscription) {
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
      co_await state->pacing.sleep(delay);
    }
    co_return T{};
  });
}

}  // namespace ze::core::machines
