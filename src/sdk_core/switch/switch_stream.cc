#include "sdk_core/switch/switch_stream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cxxabi.h>

#include <cstdint>

#include "runtime/channel.h"
#include "runtime/executor.h"
#include "runtime/oneshot.h"
#include "sdk_core/machines/flake_ref.h"
#include "sdk_core/machines/lookup_awaitable.h"
#include "sdk_core/core_stream_steps.h"
#include "sdk_core/spawn_call.h"
#include "sdk_core/switch/switch_awaitable.h"

namespace ze::core::switching {

namespace {

using InstallableTask = boost::asio::awaitable<Result<Installable, SdkError>>;

// The transport is built by then: both entry points get it first.
InstallableTask choose_installable(ClientInner& client, uuid::Uuid id, std::optional<std::string> installable,
                                   CancelWatch& cancel) {
  if (installable) co_return Installable(std::move(*installable));
  // Read as `Machine.info()` reads it, in its span.
  auto vm = co_await machines::machine_record(client, id, &cancel);
  if (!vm) co_return fail(std::move(vm).error());
  auto chosen = machines::switch_installable(std::nullopt, vm->name, id.hyphenated());
  if (!chosen) co_return Installable(std::move(chosen).error());
  co_return Installable(std::move(*chosen));
}

}  // namespace

void prepare_switch(const ClientHandle& client, uuid::Uuid id, std::optional<std::string> installable,
                    Completion<Installable> done) {
  spawn_transport_call(client, std::move(done), [client, id, installable = std::move(installable)](
                                                    CancelWatch& cancel) mutable -> InstallableTask {
    auto chosen = co_await choose_installable(*client, id, std::move(installable), cancel);
    co_return chosen;
  });
}

void switch_machine(const ClientHandle& client, uuid::Uuid id, std::optional<std::string> installable,
                    SwitchRequest request, GitEnv env, Completion<Installable> done) {
  // The exit gives the switch up whole, its upload included, whatever its
  // caller's loop does (runs on, or closed): no switch can follow it.
  give_up_at_exit(done.cancel_ptr());
  spawn_transport_call(client, std::move(done), [client, id, installable = std::move(installable),
                                                  request = std::move(request),
                                                  env = std::move(env)](CancelWatch& cancel) mutable -> InstallableTask {
    auto chosen = co_await choose_installable(*client, id, std::move(installable), cancel);
    if (!chosen) co_return fail(std::move(chosen).error());
    if (auto* refused = std::get_if<ZeError>(&*chosen)) co_return Installable(std::move(*refused));
    request.installable = std::get<std::string>(std::move(*chosen));
    SwitchSink drop = [](BuildEvent) {};
    SleepFn sleep = runtime_sleep;
    auto system = co_await switch_with_progress(*client, std::move(request), std::move(drop), std::move(env),
                                                std::move(sleep), &cancel);
    if (!system) co_return fail(std::move(system).error());
    co_return Installable(std::move(*system));
  });
}

struct SwitchRun {
  ClientHandle client;
  std::optional<SwitchRequest> request;  // until the switch starts
  GitEnv env;
  std::shared_ptr<CallCancel> cancel = std::make_shared<CallCancel>();
  runtime::Receiver<BuildEvent> events;
  runtime::OneshotReceiver<Result<std::string, SdkError>> outcome;
  bool started = false;
  bool ended = false;

  boost::asio::awaitable<Result<std::optional<SwitchProgress>, SdkError>> step();
  // Cancels a switch still running.
  void drop() { cancel->cancel(); }
};

namespace {

void start_switch(SwitchRun& state) {
  state.started = true;
  // Nobody's pending call stands for this task: the exit gives it up.
  give_up_at_exit(state.cancel);
  auto [events_tx, events_rx] = runtime::make_channel<BuildEvent>(SIZE_MAX);
  auto [outcome_tx, outcome_rx] = runtime::make_oneshot<Result<std::string, SdkError>>();
  state.events = std::move(events_rx);
  state.outcome = std::move(outcome_rx);
  // Its own task, so a slow reader never stalls the upload or the build
  // stream; the stream's drop cancels it.
  boost::asio::co_spawn(
      state.client->home(),
      [](ClientHandle client, SwitchRequest request, GitEnv env, std::shared_ptr<CallCancel> cancel,
         runtime::Sender<BuildEvent> events,
         runtime::OneshotSender<Result<std::string, SdkError>> outcome) -> boost::asio::awaitable<void> {
        CancelWatch watch(*cancel);
        // Unbounded: never waits. A reader that is gone takes nothing; the
        // event is dropped.
        SwitchSink sink = [events](BuildEvent event) mutable { (void)events.try_send(event); };
        try {
          SleepFn sleep = runtime_sleep;
          auto result = co_await switch_with_progress(*client, std::move(request), std::move(sink), std::move(env),
                                                      std::move(sleep), &watch);
          events.reset();
          outcome.send(std::move(result));
        } catch (abi::__forced_unwind&) {
          throw;
        } catch (...) {
          events.reset();
          outcome.send(fail(SdkError(sdk_error::Rpc{rpc::error::internal_error_from_message("unexpected failure in a switch")})));
        }
      }(state.client, std::move(*state.request), std::move(state.env), state.cancel, std::move(events_tx),
        std::move(outcome_tx)),
      boost::asio::detached);
  state.request.reset();
}

}  // namespace

boost::asio::awaitable<Result<std::optional<SwitchProgress>, SdkError>> SwitchRun::step() {
  using T = std::optional<SwitchProgress>;
  if (ended) co_return T{};
  if (!started) start_switch(*this);
  // Every queued event goes before the terminal frame: the outcome is
  // looked at only once the channel is closed and empty.
  auto event = co_await events.recv();
  if (event) co_return T(switch_item_to_record(std::move(*event)));
  auto result = co_await outcome.recv();
  ended = true;
  if (!result) {
    co_return T(switch_terminal(fail(SdkError(sdk_error::Rpc{rpc::error::internal_error_from_message("the switch ended without a result")}))));
  }
  co_return T(switch_terminal(*result));
}

std::unique_ptr<SwitchStream> switch_streaming(const ClientHandle& client, SwitchRequest request, GitEnv env) {
  auto state = std::make_shared<SwitchRun>();
  state->client = client;
  state->request = std::move(request);
  state->env = std::move(env);
  return std::make_unique<SwitchStream>(std::move(state));
}

}  // namespace ze::core::switching

// The streams of this file, instantiated once here.
template class ze::core::CoreStream<ze::core::switching::SwitchProgress, ze::core::switching::SwitchRun>;
