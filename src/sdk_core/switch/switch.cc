/*
 * Takes a switch request from its checks to an activated system and turns the events on the way
 * into frames. switch_with_progress is the spine: it resolves the machine, checks the request,
 * asks git for the provenance, uploads the tree, then runs switch_attempt in a loop until one
 * succeeds, is abandoned, or fails for good. The events of all these steps leave through the one
 * sink, in the order they happen. The frame functions at the end hold no state and run apart from
 * the switch, on events and an outcome handed to them.
 */
#include "sdk_core/switch/switch.h"
#include "sdk_core/switch/switch_awaitable.h"

#include <boost/asio/this_coro.hpp>

#include "rpc_types/catalogue.h"
#include "runtime/select.h"
#include "sdk_core/client/reply.h"
#include "sdk_core/client/retry.h"
#include "sdk_core/client/streaming.h"
#include "sdk_core/machines/lookup_awaitable.h"
#include "sdk_core/switch/local_command.h"
#include "sdk_core/switch/source_upload.h"
#include "support/overloaded.h"
#include "support/uuid.h"
#include "support/whitespace.h"
#include "tracing/tracing.h"

namespace ze::core::switching {
namespace {

namespace asio = boost::asio;
using VmSwitch = rpc::catalogue::VmSwitch;
constexpr const char* kSwitchTarget = "ze_sdk_core::client::switch";

// Dresses a refusal decided here as a failed command with exit code 1, so callers meet one error
// shape. No process has run: `command` is just the text the error carries.
SdkError check_failed(std::vector<std::string> command, std::string text) {
  return SdkError(sdk_error::LocalCommandFailed{std::move(command), 1, std::move(text)});
}

// Non-empty, not absolute, no ".." component; "." components pass. Only the
// text is looked at.
bool relative_below_root(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    // Whole components are compared, so "..a" passes. For "a/../b" the first turn tests "a" and
    // moves start to 2, the second finds the slash at 4, tests ".." and refuses.
    if (path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..") {
      return false;
    }
    // The exit comes after the test, so the last component is checked too. Empty components, as in
    // "a//b" or "a/", pass.
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Accepts ASCII letters, digits and ". _ / -" alone. The explicit ranges keep the answer
// independent of the locale, and bytes are read as unsigned, so a UTF-8 byte such as 0xC3 is 195
// and falls outside them all.
bool input_name_ok(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!(alnum || c == '.' || c == '_' || c == '/' || c == '-')) return false;
  }
  return true;
}

std::string u64(std::uint64_t v) { return std::to_string(v); }

// One attempt of "vm.switch": each yield to the sink as it comes, then the
// reply.
asio::awaitable<Result<std::string, SdkError>> switch_attempt(
    const std::shared_ptr<const rpc_transport::TransportHandle>& transport,
    const rpc::ops::vm::switch_::Request& request, const SwitchSink& sink, CancelWatch* cancel, bool& abandoned) {
  // A switch given up while this attempt waits for a stream sends nothing.
  auto ends = core::call<VmSwitch>(transport, request, cancel);
  for (;;) {
    // Index 0 is the item queue, 1 the cancel. Without a watch there is nothing to race, so 0
    // leads straight to the recv below.
    const std::size_t ready = cancel ? co_await runtime::first_ready(std::nullopt, ends.items, cancel->receiver()) : 0;
    if (ready == 1) {
      // Tells the retry loop to stop whatever the error looks like; the error alone would be put
      // through the retry test.
      abandoned = true;
      co_return fail(CancelWatch::abandoned());
    }
    auto item = co_await ends.items.recv();
    // A closed queue ends the yields but says nothing of success; the reply awaited below decides
    // that.
    if (!item) break;
    // Output, phases and graph deltas are moved on to the sink. Agent capabilities and yields of
    // an unknown kind are dropped without ending the stream.
    std::visit(Overloaded{
                   [&](rpc::ops::vm::switch_::Output& o) {
                     sink(build_event::Output{std::move(o.stdout_), std::move(o.stderr_)});
                   },
                   [&](rpc::ops::vm::switch_::Phase& p) { sink(build_event::Phase{p.phase}); },
                   [&](rpc::ops::vm::switch_::Graph& g) { sink(build_event::Graph{std::move(g.delta)}); },
                   [](rpc::ops::vm::switch_::AgentCapabilities&) {},
                   [](codec::Unknown&) {},
               },
               static_cast<rpc::ops::vm::switch_::Yield::variant&>(*item));
  }
  // The same race again, since a cancel may come after the last yield while the reply is still
  // pending.
  const std::size_t ready = cancel ? co_await runtime::first_ready(std::nullopt, ends.reply, cancel->receiver()) : 0;
  if (ready == 1) {
    abandoned = true;
    co_return fail(CancelWatch::abandoned());
  }
  auto reply = co_await await_reply(ends.reply);
  // Two layers can fail: the outer result is the stream itself breaking, the inner one an error
  // the reply carries. They become different SdkErrors, and the retry decision is made on that
  // result.
  if (!reply) co_return fail(sdk_error_from_stream(std::move(reply).error()));
  if (!*reply) co_return fail(SdkError(sdk_error::Rpc{std::move(reply->error())}));
  co_return std::move((*reply)->system);
}

asio::awaitable<Result<rpc::cas::ingest::Success, SdkError>> upload_source_with_progress(
    ClientInner& client, const std::string& source, const std::string& region, GitEnv env, const SwitchSink& sink,
    CancelWatch* cancel) {
  tracing::Span span("upload_source_with_progress", "ze_sdk_core::client::cas", tracing::Level::info,
                     {"source", "region"});
  span.record("source", source);
  span.record("region", region);
  // Holds `sink` by reference, which lasts because the upload is awaited to its end within this
  // frame.
  const upload::UploadSink progress = [&sink](const upload::UploadProgress& p) { sink(build_event::SourceProgress{p}); };
  auto uploaded = co_await upload::cas_call(client, source, region, std::move(env), progress, cancel);
  co_return uploaded;
}

}  // namespace

Result<void, SdkError> check_switch_request(const SwitchRequest& request) {
  // Trimming serves the test alone: "  " is refused, while " x " passes and is sent with its
  // spaces. A NUL anywhere is refused under the same message.
  if (trim_unicode_whitespace(request.installable).empty() || request.installable.find('\0') != std::string::npos) {
    return fail(check_failed({"nix", "build", request.installable}, "installable must be non-empty"));
  }
  if (!relative_below_root(request.workdir)) {
    return fail(check_failed({"nix", "build"},
                             "source workdir must be a non-empty relative path below the source root"));
  }
  // The first bad entry ends the check, and its name is tested before its path, so an entry wrong
  // in both reports the name.
  for (const auto& [name, path] : request.override_inputs) {
    if (!input_name_ok(name)) return fail(check_failed({"nix", "build"}, "override input name is invalid: " + name));
    if (!relative_below_root(path)) {
      return fail(check_failed({"nix", "build"},
                               "override input path must be a non-empty relative path below the source root"));
    }
  }
  return {};
}

// Copies the fields across without checking them; check_switch_request has to pass first. Override
// inputs keep their order, and repeated names are kept as given.
rpc::ops::vm::switch_::Request switch_request(const codec::Uuid& vm, const codec::Uuid& source,
                                              const SwitchRequest& request,
                                              std::optional<rpc::SourceProvenance> provenance) {
  rpc::ops::vm::switch_::Request out;
  out.vm_id = vm;
  out.source_id = source;
  out.workdir = codec::PathBytes{request.workdir};
  out.installable = request.installable;
  for (const auto& [name, path] : request.override_inputs) {
    out.override_inputs.push_back(rpc::OverrideInput{name, codec::PathBytes{path}});
  }
  out.provenance = std::move(provenance);
  return out;
}

asio::awaitable<Result<std::string, SdkError>> switch_with_progress(ClientInner& client, SwitchRequest request,
                                                                   SwitchSink sink, GitEnv env, SleepFn sleep,
                                                                   CancelWatch* cancel) {
  tracing::Span span("switch_with_progress", kSwitchTarget, tracing::Level::info, {"vm_name"});
  span.record("vm_name", request.vm);
  std::string reference = request.vm;
  // The lookup comes before the local checks, so a machine that can't be resolved is reported
  // ahead of a bad workdir or installable.
  auto vm = co_await machines::resolve_vm_record(client, std::move(reference), cancel);
  if (!vm) co_return fail(std::move(vm).error());
  if (auto checked = check_switch_request(request); !checked) co_return fail(std::move(checked).error());
  // The region's slug picks the store the tree goes to, so without a region there is nowhere to
  // upload.
  if (!vm->region) {
    co_return fail(check_failed({"ze", "switch"}, "VM " + uuid::Uuid(vm->id).hyphenated() + " has no region"));
  }
  const std::string region(vm->region->slug.as_str());
  auto dir = canonical_source_dir(request.source);
  if (!dir) co_return fail(std::move(dir).error());
  std::string tree = *dir;
  // The environment is needed twice: this copy goes to the provenance step, the original is moved
  // into the upload.
  GitEnv provenance_env = env;
  auto provenance = co_await git_head_and_dirty(std::move(tree), std::move(provenance_env), cancel);
  // A caller gone while the source tree was resolved or `git` read it
  // hears of no upload, and the store of none.
  if (cancel && cancel->cancelled()) co_return fail(CancelWatch::abandoned());

  // Sent once every earlier step has passed. If the upload fails, the matching UploadedSource
  // never follows, and the error ends the switch.
  sink(build_event::UploadingSource{});
  auto uploaded = co_await upload_source_with_progress(client, request.source, region, std::move(env), sink, cancel);
  if (!uploaded) co_return fail(std::move(uploaded).error());
  sink(build_event::UploadedSource{});

  // Built once, outside the loop: each attempt names the same source id, which is why a retry
  // needs no second upload. An empty provenance does not stop the switch.
  const auto switch_req = switch_request(vm->id, uploaded->source_id, request, std::move(provenance));
  auto transport = co_await client.transport(cancel);
  if (!transport) co_return fail(std::move(transport).error());
  for (std::uint32_t attempt = 1;; ++attempt) {
    bool abandoned = false;
    auto outcome = co_await switch_attempt(*transport, switch_req, sink, cancel, abandoned);
    if (outcome || abandoned) co_return outcome;
    const SdkError& error = outcome.error();
    // Attempts count from 1 and the limit is 5, so failures of attempts 1 to 4 may be followed by
    // another, and the fifth is returned as it is. That makes four back-offs at most.
    if (!is_retryable_sdk_error(error) || attempt >= kSwitchAttempts) co_return outcome;
    const auto delay = backoff_delay(kSwitchUploadPolicy, attempt);
    const std::string chain = error.chain();
    tracing::event(tracing::Level::warn, kSwitchTarget, "vm.switch stream dropped; re-issuing the switch",
                   {{"attempt", std::to_string(attempt)}, {"error", chain}, {"backoff", duration_debug(delay)}},
                   &span);
    // Names the attempt to come: after the first failure it reads "attempt 2 of 5". The leading
    // newline sets it apart from guest output that stopped in mid-line.
    const std::string notice = "\nze: switch stream lost (" + chain + "); re-issuing the switch (attempt " +
                               std::to_string(attempt + 1) + " of " + std::to_string(kSwitchAttempts) +
                               "); finished build steps are reused from the VM's nix store\n";
    // Goes out as stderr output, so whoever shows the build output shows the notice in its place
    // among it.
    sink(build_event::Output{{}, codec::ByteVec(notice.begin(), notice.end())});
    // A switch dropped meanwhile ends here, not after the back-off.
    const bool slept = co_await sleep_unless_cancelled(sleep, delay, cancel);
    if (!slept) co_return fail(CancelWatch::abandoned());
  }
}

SwitchProgress switch_progress_message(std::string kind, std::string message) {
  SwitchProgress frame;
  frame.kind = std::move(kind);
  frame.message = std::move(message);
  return frame;
}

// Each alternative has its own handler and there is no catch-all, so a new event type without one
// fails to compile. Graph frames say that the graph changed but do not carry the delta.
SwitchProgress switch_item_to_record(BuildEvent event) {
  return std::visit(
      Overloaded{
          [](build_event::UploadingSource&) {
            return switch_progress_message("uploading_source", "uploading the source tree");
          },
          [](build_event::SourceProgress& e) {
            // With 3 of 10 files done, the text might read "3 of 10 files processed in 2 round
            // trips, 4096 of 9000 bytes processed, 1024 uploaded"; the uploaded bytes are part of
            // the processed ones.
            const upload::UploadProgress& p = e.progress;
            return switch_progress_message(
                "source_progress", "uploading source: " + u64(p.files_processed) + " of " + u64(p.total_files) +
                                       " files processed in " + u64(p.round_trips) + " round trips, " +
                                       u64(p.bytes_processed) + " of " + u64(p.total_bytes) + " bytes processed, " +
                                       u64(p.bytes_uploaded) + " uploaded");
          },
          [](build_event::UploadedSource&) { return switch_progress_message("uploaded_source", "source tree uploaded"); },
          [](build_event::Phase& e) {
            // `phase` repeats the message, so a reader can tell a phase frame's value without
            // parsing text.
            SwitchProgress frame = switch_progress_message("phase", std::string(rpc::to_string(e.phase)));
            frame.phase = frame.message;
            return frame;
          },
          [](build_event::ResolvePhase&) { return switch_progress_message("resolve_phase", "resolving flake inputs"); },
          [](build_event::Output& e) {
            SwitchProgress frame = switch_progress_message("output", "build output");
            frame.stdout_ = lossy_utf8(e.stdout_);
            frame.stderr_ = lossy_utf8(e.stderr_);
            return frame;
          },
          [](build_event::Graph&) { return switch_progress_message("graph", "build graph updated"); },
          [](build_event::FetchStarted& e) {
            return switch_progress_message("fetch_started", "fetching input " + u64(e.input));
          },
          [](build_event::FetchProgress& e) {
            std::string text = "input " + u64(e.input) + ": " + u64(e.done);
            // The total is optional: "input 2: 512 of 2048 bytes" when known, "input 2: 512 bytes"
            // when not.
            text += e.total ? " of " + u64(*e.total) + " bytes" : " bytes";
            return switch_progress_message("fetch_progress", std::move(text));
          },
          [](build_event::FetchFinished& e) {
            return switch_progress_message("fetch_finished", "fetched input " + u64(e.input));
          },
          [](build_event::MaterializeProgress& e) {
            return switch_progress_message("materialize_progress",
                                           "materializing source: " + u64(e.files_done) + " of " +
                                               u64(e.files_total) + " files, " + u64(e.bytes_done) + " of " +
                                               u64(e.bytes_total) + " bytes");
          },
      },
      event);
}

// Sets `finished`, which the frames built from events leave false, and fills either `system` or
// `error`, never both.
SwitchProgress switch_terminal(const Result<std::string, SdkError>& outcome) {
  SwitchProgress frame;
  frame.kind = "finished";
  frame.finished = true;
  if (outcome) {
    frame.message = "activated " + *outcome;
    frame.system = *outcome;
  } else {
    frame.message = ze_error_from_sdk(outcome.error()).message;
    frame.error = frame.message;
  }
  return frame;
}

}  // namespace ze::core::switching
