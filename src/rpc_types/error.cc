/*
 * Turns typed errors into one-line text for people, and builds internal errors that can be traced.
 * The display_text overloads supply fixed phrases that rpc_error_display joins with an error's own
 * fields, and to_string wraps that for callers who want a new string. Internal errors take a trace
 * id from a hook or a random one, report the event through a second hook and carry the same id in
 * the returned error, so the shown text and the event can be matched. The hooks are state shared
 * by the whole process. The last function stands apart and converts a readiness reply into the
 * client's own result type.
 */
#include "rpc_types/error.h"
#include "support/overloaded.h"
#include "support/uuid.h"

#include "rpc_types/ops/vm.h"

namespace ze::rpc {
namespace error {

// The phrases open a sentence such as "VM 'dev' not found", which is also what Resource::branch
// gives for the identifier dev. The switch has no default, so a compiler that warns about
// unhandled enumerators can point out a new one.
std::string_view display_text(Resource resource) {
  switch (resource) {
    case Resource::vm: return "VM";
    case Resource::volume: return "volume";
    case Resource::snapshot: return "snapshot";
    // Branches and commits are older names for machines and snapshots.
    case Resource::branch: return "VM";
    case Resource::commit: return "snapshot";
    case Resource::preview: return "preview";
    case Resource::api_token: return "API token";
    case Resource::trace: return "trace";
    case Resource::region: return "region";
    case Resource::image: return "image";
    case Resource::group: return "group";
    case Resource::group_member: return "group member";
    case Resource::migration: return "migration";
    case Resource::secret: return "secret";
    case Resource::share: return "share";
    case Resource::template_: return "template";
  }
  return "resource";  // unreachable: the decoder refuses other indices
}

// Each phrase has to read well after "VM boot failed at ", which is why BootStage::other becomes
// "boot".
std::string_view display_text(BootStage stage) {
  switch (stage) {
    case BootStage::preparing_rootfs: return "preparing rootfs";
    case BootStage::starting_storage: return "starting storage";
    case BootStage::restoring_snapshot: return "restoring snapshot";
    case BootStage::spawning_vmm: return "spawning VMM";
    case BootStage::configuring_network: return "configuring network";
    case BootStage::waiting_for_guest: return "waiting for guest";
    case BootStage::resizing_memory: return "resizing memory";
    case BootStage::other: return "boot";
  }
  // Reached by a value that matches no enumerator; running off the end of the function without a
  // return would be undefined behaviour.
  return "unknown stage";
}

// Follows the word "upstream", so UpstreamKind::other reads "upstream error" and timeout reads
// "upstream timed out".
std::string_view display_text(UpstreamKind kind) {
  switch (kind) {
    case UpstreamKind::unreachable: return "unreachable";
    case UpstreamKind::connection_refused: return "connection refused";
    case UpstreamKind::timeout: return "timed out";
    case UpstreamKind::disconnected: return "disconnected";
    case UpstreamKind::protocol: return "protocol error";
    case UpstreamKind::rejected: return "rejected";
    case UpstreamKind::other: return "error";
    case UpstreamKind::replication_deadline: return "replication deadline";
  }
  return "unknown error";
}

// Shown in parentheses after the boot stage, so each phrase must stand alone.
std::string_view display_text(FailureKind kind) {
  switch (kind) {
    case FailureKind::sigkill: return "killed (SIGKILL)";
    case FailureKind::oom: return "out of memory";
    case FailureKind::timeout: return "timed out";
    case FailureKind::rpc_error: return "upstream error";
    case FailureKind::io: return "I/O error";
    case FailureKind::network: return "network error";
    case FailureKind::config: return "configuration error";
    case FailureKind::other: return "error";
    case FailureKind::unavailable: return "service unavailable";
    case FailureKind::connection_refused: return "connection refused";
    case FailureKind::invalid: return "invalid argument";
  }
  return "unknown error";
}

// Waits under a second keep their exact value: 999 gives "999 ms" and 0 gives "0 ms". Longer waits
// are rounded up to whole seconds, so the text never names a shorter wait than the one asked for.
std::string retry_after_text(std::uint64_t ms) {
  if (ms < 1000) return std::to_string(ms) + " ms";
  // 1500 gives 1 + 1 = 2, and 2000 gives 2 + 0 = 2. Testing the remainder, instead of adding 999
  // before dividing, cannot overflow for a very large ms.
  const std::uint64_t seconds = ms / 1000 + (ms % 1000 != 0 ? 1 : 0);
  // Only exactly 1000 ms gets here, since 1001 already rounds up to 2.
  if (seconds == 1) return "1 second";
  return std::to_string(seconds) + " seconds";
}

namespace {

// Brings its own leading space, so callers append it directly after the message; without an id the
// text stays as it was.
void append_trace_suffix(const std::optional<std::string>& trace_id, std::string& sink) {
  if (!trace_id) return;
  sink += " (trace: ";
  sink += *trace_id;
  sink += ')';
}

}  // namespace

// Appends to sink and leaves what it already holds, so a caller can write a prefix first.
void rpc_error_display(const Error& error, std::string& sink) {
  // std::visit needs a handler for every alternative, so an error type added to the variant
  // without a lambda here stops the build.
  std::visit(Overloaded{
                 [&](const Unauthorized& e) { sink += "unauthorized: " + e.message; },
                 [&](const NotFound& e) {
                   sink += display_text(e.resource);
                   sink += " '" + e.identifier + "' not found";
                 },
                 [&](const PaymentRequired&) { sink += "payment required"; },
                 [&](const InvalidRequest& e) { sink += "invalid request: " + e.message; },
                 [&](const RateLimited& e) { sink += "rate limited; retry in " + retry_after_text(e.retry_after_ms); },
                 [&](const Conflict& e) { sink += "conflict: " + e.message; },
                 [&](const Forbidden& e) { sink += "forbidden: " + e.message; },
                 [&](const CapacityExhausted& e) { sink += "capacity exhausted: " + e.message; },
                 [&](const InternalError& e) {
                   // The detail that internal_error stores is left out of the text; the trace id
                   // is the reader's link to it.
                   sink += "internal server error";
                   append_trace_suffix(e.trace_id, sink);
                 },
                 [&](const NotReady& e) { sink += "not ready: " + e.detail; },
                 [&](const Cancelled& e) { sink += "cancelled: " + e.message; },
                 [&](const VmBootFailed& e) {
                   // With stage waiting_for_guest, kind timeout, message "no answer" and trace id
                   // ab12 this reads "VM boot failed at waiting for guest (timed out): no answer
                   // (trace: ab12)".
                   sink += "VM boot failed at ";
                   sink += display_text(e.stage);
                   sink += " (";
                   sink += display_text(e.kind);
                   sink += "): " + e.message;
                   append_trace_suffix(e.trace_id, sink);
                 },
                 [&](const Upstream& e) {
                   sink += "upstream ";
                   sink += display_text(e.kind);
                   sink += ": " + e.message;
                   append_trace_suffix(e.trace_id, sink);
                 },
                 [&](const SwitchFailed& e) {
                   sink += "switch failed: " + e.message;
                   append_trace_suffix(e.trace_id, sink);
                 },
                 [&](const UsageLimitReached& e) { sink += e.message; },
             },
             static_cast<const Error::variant&>(error));
}

std::string to_string(const Error& error) {
  std::string text;
  rpc_error_display(error, text);
  return text;
}

namespace {
// Read by each internal_error call. Either hook may be unset: without current_trace_id the id is
// random, and without error_event nothing is reported.
InternalErrorHooks g_hooks;
}  // namespace

// Replaces both hooks together, so a caller changing one must pass the other again.
void set_internal_error_hooks(InternalErrorHooks hooks) { g_hooks = hooks; }

std::string random_trace_id() { return uuid::new_v4().simple(); }

// Takes two texts: error goes only to the event hook, detail only into the returned error.
Error internal_error(std::string_view error, std::string detail, CallerLocation caller) {
  std::optional<std::string> trace_id;
  if (g_hooks.current_trace_id) trace_id = g_hooks.current_trace_id();
  // Covers both a missing hook and a hook that has no current trace. From here on trace_id holds a
  // value, which the dereference below relies on.
  if (!trace_id) trace_id = random_trace_id();
  // Must run before the return, which moves trace_id away. The error text is passed as a view, so
  // a hook that keeps it needs its own copy.
  if (g_hooks.error_event) g_hooks.error_event(InternalErrorEvent{error, *trace_id, caller});
  return InternalError{std::move(detail), std::move(trace_id), std::nullopt};
}

Error internal_error_from_message(std::string message, CallerLocation caller) {
  // A copy is needed because the call views message while it moves from detail; moving message
  // itself would leave the event with a view of a moved-from string.
  std::string detail = message;
  return internal_error(message, std::move(detail), caller);
}

}  // namespace error

// Despite its name it also reports success: a Ready reply becomes SystemReady with its timestamp.
SystemReadiness machine_not_running_error(const ops::vm::system_ready::Success& reply) {
  using namespace ops::vm::system_ready;
  if (const auto* ready = std::get_if<Ready>(&reply)) return SystemReady{ready->at_rfc3339};
  // NotReady is the reply's alternative here, not the error of the same name, as this function
  // lies outside namespace error. std::get throws if the reply holds neither alternative.
  const auto& not_ready = std::get<NotReady>(reply);
  std::optional<std::string> message = not_ready.detail;
  // A detail from the reply wins. The fixed text fills in only for vm_not_running; for other
  // reasons without a detail the message stays empty.
  if (!message && not_ready.reason == SystemNotReadyReason::vm_not_running) message = "machine is not running";
  return SystemNotReady{std::move(message), not_ready.waited_ms};
}

}  // namespace ze::rpc
