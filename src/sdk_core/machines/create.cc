#include "sdk_core/machines/create.h"
#include "sdk_core/machines/create_awaitable.h"

#include "rpc_types/catalogue.h"
#include "runtime/select.h"
#include "sdk_core/client/reply.h"
#include "sdk_core/client/streaming.h"
#include "sdk_core/machines/progress_flows.h"
#include "sdk_core/machines/readiness_awaitable.h"
#include "sdk_core/spawn_call.h"

namespace ze::core::machines {
namespace cat = rpc::catalogue;
namespace tc = rpc::ops::template_::create;

namespace {

CreateFailure failure(SdkError error, std::optional<uuid::Uuid> machine = std::nullopt) {
  return CreateFailure{std::move(error), machine};
}

ProgressSink events_to(const CreateSink& sink) {
  if (!sink) return {};
  return [sink](ProgressEvent event) { sink(CreateItem(std::move(event))); };
}

bool cancelled(const CancelWatch* cancel) { return cancel != nullptr && cancel->cancelled(); }

// The readiness question after a restore or a template build. The machine
// exists by now, so a failure names it. With `keep`, a caller that has gone
// gets the machine back unasked: nothing is sent for nobody.
boost::asio::awaitable<Result<CreateOutcome, CreateFailure>> with_readiness(ClientInner& inner, rpc::Vm vm,
                                                                           std::uint64_t wait_ms,
                                                                           CancelWatch* cancel, bool keep) {
  const uuid::Uuid id(vm.id);
  if (keep && cancelled(cancel)) co_return CreateOutcome{std::move(vm), rpc::readiness::NotRequested{}, false};
  auto reply = co_await system_ready(inner, id, rpc::ReadinessTier::booted, wait_ms, cancel);
  if (!reply) {
    if (keep && cancelled(cancel)) co_return CreateOutcome{std::move(vm), rpc::readiness::NotRequested{}, false};
    co_return fail(failure(std::move(reply).error(), id));
  }
  co_return CreateOutcome{std::move(vm), readiness_from_system_ready(*reply), false};
}

SdkError capacity_exhausted(const std::string& reference) {
  return SdkError(sdk_error::Rpc{rpc::error::CapacityExhausted{
      "another create is building template " + reference +
      " and this call twice watched a build finish without a boot slot of its own; retry to boot from the cache"}});
}

// `cancel` stops a round from being sent, a second one or one that still
// waits for its stream; `waits` is what the reply waits of a round give up
// for (null: a round once sent is answered).
boost::asio::awaitable<Result<rpc::Vm, SdkError>> build_template(ClientInner& inner, const tc::Request& request,
                                                                 const std::string& reference, const CreateSink& sink,
                                                                 CancelWatch* cancel, CancelWatch* waits) {
  auto transport = co_await inner.transport(cancel);
  if (!transport) co_return fail(std::move(transport).error());
  for (int round = 0; round < 2; ++round) {
    if (cancelled(cancel)) co_return fail(CancelWatch::abandoned());
    auto ends = call<cat::TemplateCreate>(*transport, request, cancel);
    bool yields_open = true;
    for (;;) {
      std::size_t index;
      // Yields first: the reply is taken only when no yield is waiting.
      if (yields_open && waits) {
        index = co_await runtime::first_ready(std::nullopt, ends.items, ends.reply, waits->receiver());
      } else if (yields_open) {
        index = co_await runtime::first_ready(std::nullopt, ends.items, ends.reply);
      } else if (waits) {
        const std::size_t won = co_await runtime::first_ready(std::nullopt, ends.reply, waits->receiver());
        index = won + 1;
      } else {
        index = 1;
      }
      if (index == 2) co_return fail(CancelWatch::abandoned());
      if (index == 0) {
        auto item = ends.items.try_recv();
        if (!item) {
          yields_open = false;
        } else if (!std::holds_alternative<codec::Unknown>(*item) && sink) {
          sink(CreateItem(std::move(*item)));
        }
        continue;
      }
      break;
    }
    auto reply = co_await await_reply<tc::Success>(ends.reply);
    if (!reply) co_return fail(sdk_error_from_stream(std::move(reply).error()));
    if (!*reply) co_return fail(SdkError(sdk_error::Rpc{std::move(reply->error())}));
    if ((*reply)->vm) co_return std::move(*(*reply)->vm);
    // Another caller's build of the same revision finished and this call
    // got no boot slot: ask once more.
  }
  co_return fail(capacity_exhausted(reference));
}

}  // namespace

rpc::Readiness readiness_from_system_ready(const rpc::ops::vm::system_ready::Success& reply) {
  auto readiness = rpc::machine_not_running_error(reply);
  if (auto* ready = std::get_if<rpc::SystemReady>(&readiness)) return rpc::readiness::Ready{std::move(ready->at_rfc3339)};
  auto& not_ready = std::get<rpc::SystemNotReady>(readiness);
  return rpc::readiness::NotReady{not_ready.waited_ms, std::move(not_ready.message)};
}

std::string not_booted_text(const uuid::Uuid& id, const rpc::readiness::NotReady& not_ready) {
  std::string text = "machine " + id.hyphenated() + " was created but did not finish booting within " +
                     std::to_string(not_ready.waited_ms / 1000) + "s";
  if (not_ready.detail) text += " (" + *not_ready.detail + ")";
  text += "; it still exists -- attach to it, or pass readyWaitMs: 0";
  return text;
}

boost::asio::awaitable<Result<CreateOutcome, CreateFailure>> create_vm_from_target_with_progress(
    ClientInner& inner, VmCreateOptions options, CreateSink sink, CancelWatch* cancel, OnCancel on_cancel) {
  tracing::Span span("create_vm_from_target_with_progress", "ze_sdk_core::vm_create", tracing::Level::info, {});
  if (auto refused = validate_create_options(options)) co_return fail(failure(std::move(*refused)));
  // A caller may leave while the client's first call builds the transport:
  // the last look at the caller comes after that build, since past it the
  // request that makes the machine goes out at once.
  auto transport = co_await inner.transport(cancel);
  if (!transport) co_return fail(failure(std::move(transport).error()));
  const std::uint64_t wait_ms = options.ready_wait_ms;
  CreateTarget target = std::move(options.target);
  const bool keep = on_cancel == OnCancel::finish_request;
  // What the waits of the request that makes the machine give up for.
  CancelWatch* making = keep ? nullptr : cancel;

  if (auto* snapshot = std::get_if<create_target::Snapshot>(&target)) {
    ProgressSink events = events_to(sink);
    auto vm = co_await restore_snapshot_with_progress(inner, snapshot->id, std::move(options.name),
                                                      std::move(options.node), std::move(options.region),
                                                      std::move(events), making, cancel);
    if (!vm) co_return fail(failure(std::move(vm).error()));
    co_return co_await with_readiness(inner, std::move(*vm), wait_ms, cancel, keep);
  }

  if (auto* flake = std::get_if<create_target::Flake>(&target)) {
    // Validation has refused an unpinned reference.
    std::string rev = flake_target_has_pinned_rev(flake->target.flake).value_or("");
    const tc::Request request = build_template_create_request(options, flake->target, std::move(rev));
    const std::string reference = flake_target_text(flake->target);
    auto vm = co_await build_template(inner, request, reference, sink, cancel, making);
    if (!vm) co_return fail(failure(std::move(vm).error()));
    co_return co_await with_readiness(inner, std::move(*vm), wait_ms, cancel, keep);
  }

  std::string image = std::string(rpc::ops::vm::build_commit::kDefaultImage);
  if (auto* name = std::get_if<create_target::Template>(&target)) image = std::move(name->name);
  tracing::Span image_create("create_vm_with_progress", "ze_sdk_core::client", tracing::Level::info, {});
  tracing::Span boot("build_commit_with_progress", "ze_sdk_core::client", tracing::Level::info, {});
  auto request = build_create_request(std::move(options), std::move(image));
  ProgressSink events = events_to(sink);
  auto reply = co_await collect_build_commit_progress(inner, std::move(request), std::move(events), making, cancel);
  if (!reply) co_return fail(failure(std::move(reply).error()));
  if (keep && cancelled(cancel)) {
    // How the boot went is told to nobody; a machine that did not boot must
    // come back as a machine all the same, to be released.
    co_return CreateOutcome{std::move(reply->vm), rpc::readiness::NotRequested{}, reply->deduplicated};
  }
  co_return CreateOutcome{std::move(reply->vm), std::move(reply->readiness), reply->deduplicated};
}

}  // namespace ze::core::machines

namespace ze::core::machines {

void create_machine(const ClientHandle& client, VmCreateOptions options, Completion<CreateOutcome> done) {
  // A transport that cannot be built fails the create before its span and
  // before the options are looked at again.
  using Outcome = Result<CreateOutcome, SdkError>;
  spawn_transport_call(client, std::move(done), [client, options = std::move(options)](
                                                    CancelWatch& cancel) mutable -> boost::asio::awaitable<Outcome> {
    tracing::Span span("create_vm_from_target", "ze_sdk_core::vm_create", tracing::Level::info, {});
    CreateSink none;
    auto outcome = co_await create_vm_from_target_with_progress(*client, std::move(options), std::move(none), &cancel,
                                                               OnCancel::finish_request);
    if (outcome) co_return std::move(*outcome);
    CreateFailure& failure = outcome.error();
    if (failure.machine_id) {
      tracing::event(tracing::Level::warn, "ze_sdk_core::vm_create",
                     "machine was created but the create failed afterwards; it keeps running until deleted",
                     {{"vm_id", failure.machine_id->hyphenated()}, {"error", failure.error.chain()}}, &span);
    }
    co_return fail(std::move(failure.error));
  });
}

}  // namespace ze::core::machines
