#include "sdk_core/machines/progress_streams.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cxxabi.h>

#include "runtime/channel.h"
#include "runtime/executor.h"
#include "runtime/oneshot.h"
#include "runtime/select.h"
#include "sdk_core/core_stream_steps.h"
#include "sdk_core/errors/ze_error.h"
#include "sdk_core/machines/create_awaitable.h"
#include "sdk_core/machines/lookup_awaitable.h"
#include "sdk_core/machines/progress_flows.h"
#include "sdk_core/spawn_call.h"
#include "tracing/tracing.h"

namespace ze::core::machines {

namespace {

ProgressFrame progress_frame(ProgressUpdate update) {
  ProgressFrame frame;
  frame.update = std::move(update);
  return frame;
}

std::string error_text(const SdkError& error) { return ze_error_from_sdk(error).message; }

// The output of a detached start or restore task: the machine, or the
// error and the id of a machine that exists nonetheless.
struct TaskOutput {
  Result<rpc::Vm, SdkError> value;
  std::optional<uuid::Uuid> machine_id;
};

}  // namespace

ProgressFrame finished_frame(rpc::Vm vm) {
  ProgressFrame frame;
  frame.update.kind = "Finished";
  frame.update.machine_id = uuid::Uuid(vm.id).hyphenated();
  frame.finished = true;
  frame.machine = std::move(vm);
  return frame;
}

ProgressFrame failed_frame(const SdkError& error, std::optional<uuid::Uuid> machine_id) {
  ProgressFrame frame;
  frame.update.kind = "Failed";
  if (machine_id) frame.update.machine_id = machine_id->hyphenated();
  frame.finished = true;
  frame.error = error_text(error);
  return frame;
}

// ---- start and restore ----

struct ProgressTask {
  ClientHandle client;  // its task and reads run where the client's connections live
  runtime::Receiver<ProgressUpdate> records;
  runtime::OneshotReceiver<TaskOutput> output;
  bool ended = false;

  boost::asio::awaitable<Result<std::optional<ProgressFrame>, SdkError>> step();
};

boost::asio::awaitable<Result<std::optional<ProgressFrame>, SdkError>> ProgressTask::step() {
  using T = std::optional<ProgressFrame>;
  if (ended) co_return T{};
  // A record when one is queued; the channel closes only after the task's
  // pump has drained into it, so nothing follows the terminal frame.
  auto record = co_await records.recv();
  if (record) co_return T(progress_frame(std::move(*record)));
  auto out = co_await output.recv();
  ended = true;
  records = {};
  if (!out) {
    const SdkError broken(sdk_error::Rpc{rpc::error::internal_error_from_message(
        "the progress-reporting operation did not finish: the task ended without a result")});
    co_return T(failed_frame(broken));
  }
  if (out->value) co_return T(finished_frame(std::move(out->value).value()));
  co_return T(failed_frame(out->value.error(), out->machine_id));
}

namespace {

template <class Body>
std::unique_ptr<ProgressStream> spawn_progress_task(const ClientHandle& client, Body body) {
  auto [records_tx, records_rx] = runtime::make_channel<ProgressUpdate>(SIZE_MAX);
  auto [output_tx, output_rx] = runtime::make_oneshot<TaskOutput>();
  auto state = std::make_shared<ProgressTask>();
  state->client = client;
  state->records = std::move(records_rx);
  state->output = std::move(output_rx);
  // Detached: the operation runs to its end whether or not anyone reads.
  boost::asio::co_spawn(
      client->home(),
      [](Body body, runtime::Sender<ProgressUpdate> records,
         runtime::OneshotSender<TaskOutput> output) -> boost::asio::awaitable<void> {
        ProgressSink sink = [records](ProgressEvent event) mutable {
          // Unbounded: never waits. A reader that is gone drops the record.
          ProgressUpdate update = progress_event_to_record(std::move(event));
          (void)records.try_send(update);
        };
        try {
          TaskOutput out = co_await body(std::move(sink));
          // The sink (and its sender) is gone once the flow returned, so the
          // reader sees the channel end before it asks for this.
          records.reset();
          output.send(std::move(out));
        } catch (abi::__forced_unwind&) {
          throw;
        } catch (...) {
          // No output: the reader reports the task as not finished.
        }
      }(std::move(body), std::move(records_tx), std::move(output_tx)),
      boost::asio::detached);
  return std::make_unique<ProgressStream>(std::move(state));
}

}  // namespace

std::unique_ptr<ProgressStream> start_streaming(const ClientHandle& client, uuid::Uuid id) {
  return spawn_progress_task(client, [client, id](ProgressSink sink) -> boost::asio::awaitable<TaskOutput> {
    tracing::Span span("start_with_progress", "ze_sdk_core::branch", tracing::Level::info, {"vm_id"});
    span.record("vm_id", id.hyphenated());
    // The stream is handed out at once, and the start goes on whether or
    // not anyone reads it.
    RunsToItsEnd runs_on;
    auto vm = co_await start_vm_with_progress(*client, id, std::move(sink), runs_on.watch());
    co_return TaskOutput{std::move(vm), std::nullopt};
  });
}

std::unique_ptr<ProgressStream> restore_streaming(const ClientHandle& client, uuid::Uuid snapshot_id,
                                                  std::optional<std::string> name) {
  return spawn_progress_task(client, [client, snapshot_id, name = std::move(name)](
                                 ProgressSink sink) -> boost::asio::awaitable<TaskOutput> {
    std::optional<uuid::Uuid> restored;
    RunsToItsEnd runs_on;
    {
      tracing::Span span("restore_with_progress", "ze_sdk_core::branch", tracing::Level::info, {"vm_id"});
      span.record("vm_id", snapshot_id.hyphenated());
      std::optional<std::string> no_node, no_region;
      // As a start: the restore goes on whether or not anyone reads.
      auto vm = co_await restore_snapshot_with_progress(*client, snapshot_id, name, std::move(no_node),
                                                        std::move(no_region), std::move(sink), runs_on.watch(),
                                                        runs_on.watch());
      if (!vm) co_return TaskOutput{fail(std::move(vm).error()), std::nullopt};
      restored = uuid::Uuid(vm->id);
    }
    // The new machine exists from here on: a failed lookup still names it.
    auto record = co_await machine_record(*client, *restored, runs_on.watch());
    co_return TaskOutput{std::move(record), restored};
  });
}

// ---- create ----

struct CreateRun {
  ClientHandle client;
  std::optional<VmCreateOptions> options;  // until the create starts
  std::shared_ptr<CallCancel> cancel = std::make_shared<CallCancel>();
  runtime::Receiver<CreateItem> items;
  runtime::OneshotReceiver<Result<CreateOutcome, CreateFailure>> outcome;
  bool started = false;
  bool ended = false;
  bool terminal_built = false;

  boost::asio::awaitable<Result<std::optional<ProgressFrame>, SdkError>> step();
  // Cancels a create still running.
  void drop() { cancel->cancel(); }
};

namespace {

ProgressFrame create_terminal(Result<CreateOutcome, CreateFailure> outcome) {
  ProgressFrame frame;
  frame.update.kind = "finished";
  frame.finished = true;
  if (!outcome) {
    CreateFailure& failure = outcome.error();
    frame.update.message = error_text(failure.error);
    frame.error = frame.update.message;
    if (failure.machine_id) frame.update.machine_id = failure.machine_id->hyphenated();
    return frame;
  }
  frame.update.message = "machine created";
  frame.update.machine_id = uuid::Uuid(outcome->vm.id).hyphenated();
  frame.readiness = std::move(outcome->readiness);
  frame.deduplicated = outcome->deduplicated;
  frame.machine = std::move(outcome->vm);
  return frame;
}

void start_create(CreateRun& state) {
  state.started = true;
  auto [items_tx, items_rx] = runtime::make_channel<CreateItem>(SIZE_MAX);
  auto [outcome_tx, outcome_rx] = runtime::make_oneshot<Result<CreateOutcome, CreateFailure>>();
  state.items = std::move(items_rx);
  state.outcome = std::move(outcome_rx);
  // Its own task, so a slow reader never stalls the create's pumps; the
  // stream's drop cancels it.
  boost::asio::co_spawn(
      state.client->home(),
      [](ClientHandle client, VmCreateOptions options, std::shared_ptr<CallCancel> cancel,
         runtime::Sender<CreateItem> items,
         runtime::OneshotSender<Result<CreateOutcome, CreateFailure>> outcome) -> boost::asio::awaitable<void> {
        CancelWatch watch(*cancel);
        // Unbounded: never waits. A reader that is gone drops the item.
        CreateSink sink = [items](CreateItem item) mutable { (void)items.try_send(item); };
        try {
          auto result = co_await create_vm_from_target_with_progress(*client, std::move(options), std::move(sink),
                                                                     &watch);
          items.reset();
          outcome.send(std::move(result));
        } catch (abi::__forced_unwind&) {
          throw;
        } catch (...) {
          items.reset();
          outcome.send(fail(CreateFailure{
              SdkError(sdk_error::Rpc{rpc::error::internal_error_from_message("unexpected failure in a create")}),
              std::nullopt}));
        }
      }(state.client, std::move(*state.options), state.cancel, std::move(items_tx), std::move(outcome_tx)),
      boost::asio::detached);
  state.options.reset();
}

}  // namespace

boost::asio::awaitable<Result<std::optional<ProgressFrame>, SdkError>> CreateRun::step() {
  using T = std::optional<ProgressFrame>;
  if (ended) co_return T{};
  if (!started) start_create(*this);
  // Every queued item goes before the terminal frame: the outcome is
  // looked at only when the channel is closed and empty.
  auto item = co_await items.recv();
  if (item) co_return T(progress_frame(create_item_to_record(std::move(*item))));
  auto result = co_await outcome.recv();
  if (terminal_built) throw std::logic_error("the terminal frame is built once");
  terminal_built = true;
  ended = true;
  if (!result) {
    const SdkError broken(sdk_error::Rpc{rpc::error::internal_error_from_message("the create ended without a result")});
    co_return T(create_terminal(fail(CreateFailure{broken, std::nullopt})));
  }
  co_return T(create_terminal(std::move(*result)));
}

std::unique_ptr<CreateStream> create_streaming(const ClientHandle& client, VmCreateOptions options) {
  auto state = std::make_shared<CreateRun>();
  state->client = client;
  state->options = std::move(options);
  return std::make_unique<CreateStream>(std::move(state));
}

}  // namespace ze::core::machines

// The streams of this file, instantiated once here.
template class ze::core::CoreStream<ze::core::machines::ProgressFrame, ze::core::machines::ProgressTask>;
template class ze::core::CoreStream<ze::core::machines::ProgressFrame, ze::core::machines::CreateRun>;
