/*
 * Carries out the control operations on a machine, from starting and restoring it to reading its
 * logs. Operations that are one request and one reply go through a shared unary helper with a
 * small function that picks the caller's part out of the reply. Those that need steps around the
 * request run as a coroutine, which gets a cancel watch and returns a value or an error for the
 * completion. The client's name cache is the state they share: renaming or deleting a machine
 * drops its entry.
 */
#include "sdk_core/machines/control.h"

#include "rpc_types/catalogue.h"
#include "sdk_core/machines/progress_flows.h"
#include "sdk_core/unary_op.h"
#include "sdk_core/spawn_call.h"
#include <cstdio>

namespace ze::core::machines {
namespace cat = rpc::catalogue;

namespace {

// Span target for the daemon reload and SysRq; the other spans opened here use kBranchTarget.
constexpr const char* kVmOps = "ze_sdk_core::vm_ops";

// Gives a refusal made on this side the same shape as an RPC error, so callers handle both in one
// way.
SdkError invalid_request(std::string message) {
  return SdkError(sdk_error::Rpc{rpc::error::InvalidRequest{std::move(message)}});
}

// The single-quoted literal of one code point: backslash, quote and
// anything not printable escaped.
std::string quoted_char(char32_t c) {
  std::string out = "'";
  if (c == '\\' || c == '\'') {
    out += '\\';
    out += static_cast<char>(c);
  } else if (c >= 0x20 && c < 0x7F) {
    out += static_cast<char>(c);
  } else if (c == 0) {
    out += "\\0";
  } else if (c == '\n') {
    out += "\\n";
  } else if (c == '\r') {
    out += "\\r";
  } else if (c == '\t') {
    out += "\\t";
  } else if (c < 0x80 || (c >= 0x80 && c < 0xA0)) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
    out += buffer;
  } else {
    // Printable beyond ASCII: its UTF-8 bytes.
    std::string utf8;
    // The lead byte holds the top bits and each later byte six more. U+00E9 takes two bytes, C3
    // A9; U+20AC takes three, E2 82 AC; code points from 0x10000 take four.
    if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (c >> 18));
      utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
    out += utf8;
  }
  out += '\'';
  return out;
}

// For operations whose request is the machine's id alone and whose reply carries the machine as
// `vm`; Op selects both types.
template <class Op>
void vm_reply_op(const ClientHandle& client, uuid::Uuid id, const char* span_name, Completion<rpc::Vm> done) {
  unary_call_transport_first<Op>(client, machine_op_span(span_name, kBranchTarget, id), vm_request<Op>(id),
                                 [](auto&& reply) { return std::move(reply.vm); }, std::move(done));
}

}  // namespace

// The handle and id are captured by value because the coroutine can outlive this call's arguments.
void start_machine(const ClientHandle& client, uuid::Uuid id, Completion<rpc::Vm> done) {
  spawn_transport_call(client, std::move(done),
                       [client, id](CancelWatch& cancel) -> boost::asio::awaitable<Result<rpc::Vm, SdkError>> {
                         co_return co_await start_with_name(*client, id, &cancel);
                       });
}

void restore_snapshot(const ClientHandle& client, uuid::Uuid snapshot_id, std::optional<std::string> name,
                      Completion<rpc::Vm> done) {
  spawn_transport_call(client, std::move(done), [client, snapshot_id, name = std::move(name)](
                                                    CancelWatch& cancel) -> boost::asio::awaitable<Result<rpc::Vm, SdkError>> {
    tracing::Span span("restore_with_progress", kBranchTarget, tracing::Level::info, {"vm_id"});
    // On this span the vm_id field holds the snapshot's id; the restored machine does not exist
    // yet.
    span.record("vm_id", snapshot_id.hyphenated());
    // This entry point offers no placement and reports no progress, so the shared flow gets empty
    // values for both.
    std::optional<std::string> no_node, no_region;
    ProgressSink none;
    // The last point where giving up prevents the restore, as nothing has been sent yet.
    if (cancel.cancelled()) co_return fail(CancelWatch::abandoned());
    // The restore, once sent, is answered even for a caller that has gone:
    // the machine it makes comes back, for the caller's side to release.
    co_return co_await restore_snapshot_with_progress(*client, snapshot_id, name, std::move(no_node),
                                                      std::move(no_region), std::move(none), nullptr, &cancel);
  });
}

// The span is named "pause" although the operation is VmStop, which matters when searching traces.
void stop_machine(const ClientHandle& client, uuid::Uuid id, Completion<rpc::Vm> done) {
  vm_reply_op<cat::VmStop>(client, id, "pause", std::move(done));
}

void restart_machine(const ClientHandle& client, uuid::Uuid id, Completion<rpc::Vm> done) {
  vm_reply_op<cat::VmRestart>(client, id, "restart", std::move(done));
}

void rename_machine(const ClientHandle& client, uuid::Uuid id, std::string name, Completion<rpc::Vm> done) {
  // The span copies the name, so it has to be built before the name is moved into the request.
  OpSpan span{"rename", kBranchTarget, {{"vm_id", id.hyphenated()}, {"name", name}}};
  cat::VmRename::Request request{wire_id(id), std::move(name)};
  unary_call_transport_first<cat::VmRename>(client, std::move(span), std::move(request),
                                            [client, id](auto&& reply) {
                                              // The cached name may be the old one now. This runs
                                              // on a successful reply only; a failed rename leaves
                                              // the entry alone.
                                              client->vm_name_cache().forget_machine(id);
                                              return std::move(reply.vm);
                                            },
                                            std::move(done));
}

// Uses on_outcome because errors matter here as well as replies. An error of another kind than
// Rpc, such as a lost connection, does not tell whether the machine is gone, so the cache entry
// stays.
void delete_machine(const ClientHandle& client, uuid::Uuid id, Completion<std::monostate> done) {
  unary_call_transport_first<cat::VmDelete>(
      client, machine_op_span("delete", kBranchTarget, id), vm_request<cat::VmDelete>(id),
      on_outcome([client, id](Result<cat::VmDelete::Success, SdkError> reply) -> Result<std::monostate, SdkError> {
        // Gone either way once the platform has answered about it.
        if (reply || reply.error().as<sdk_error::Rpc>()) client->vm_name_cache().forget_machine(id);
        if (!reply) return fail(std::move(reply).error());
        return std::monostate{};
      }),
      std::move(done));
}

// With no flag set, the request carries just the machine's id.
void reload_machine(const ClientHandle& client, uuid::Uuid id, ReloadFlags flags,
                    Completion<rpc::ops::vm::reload::Success> done) {
  auto request = vm_request<cat::VmReload>(id);
  // A false flag is left out, never sent as false.
  if (flags.guest) request.guest = true;
  if (flags.console) request.console = true;
  if (flags.agent) request.agent = true;
  unary_call_transport_first<cat::VmReload>(client, machine_op_span("reload_vm_daemons", kVmOps, id),
                                            std::move(request), whole_reply, std::move(done));
}

// Nothing back means the letter may be sent. For U+00E9 the text ends in: got 'é'.
std::optional<std::string> sysrq_refusal(char32_t letter) {
  if (letter < 128) return std::nullopt;
  return "a SysRq command is one ASCII letter, e.g. 's' to sync or 'b' to reboot; got " + quoted_char(letter);
}

void sysrq_machine(const ClientHandle& client, uuid::Uuid id, char32_t letter, Completion<std::monostate> done) {
  spawn_transport_call(client, std::move(done), [client, id, letter](CancelWatch& cancel) -> boost::asio::awaitable<Result<std::monostate, SdkError>> {
    tracing::Span span("vm_sysrq", kVmOps, tracing::Level::info, {"vm_id", "letter"});
    span.record("vm_id", id.hyphenated());
    // Recorded before the check, so a refused letter shows on the span too, with control codes
    // escaped.
    span.record("letter", quoted_char(letter));
    // Must come before the narrowing to one byte below: U+0173 would be cut to 0x73, which is 's',
    // and a sync would be sent for a letter nobody asked for.
    if (auto refusal = sysrq_refusal(letter)) co_return fail(invalid_request(std::move(*refusal)));
    cat::VmSysrq::Request request;
    request.vm_id = wire_id(id);
    request.letter = static_cast<std::uint8_t>(letter);
    auto reply = co_await unary_op<cat::VmSysrq>(*client, request, &cancel);
    if (!reply) co_return fail(std::move(reply).error());
    co_return std::monostate{};
  });
}

// The query's fields are copied as they stand, and the entries come back in the order of the
// reply.
void machine_logs(const ClientHandle& client, uuid::Uuid id, LogQuery query,
                  Completion<std::vector<rpc::LogEntry>> done) {
  auto request = vm_request<cat::VmLogs>(id);
  request.limit = query.limit;
  request.since = query.since;
  request.stream = query.stream;
  unary_call_transport_first<cat::VmLogs>(client, machine_op_span("logs", kBranchTarget, id), std::move(request),
                                          [](auto&& reply) { return std::move(reply.entries); }, std::move(done));
}

}  // namespace ze::core::machines
