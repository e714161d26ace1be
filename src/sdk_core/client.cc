/*
 * Builds the shared client state and closes connections at process exit. Construction installs the
 * error hooks, resolves the settings, reports warnings, and only then checks the settings and
 * creates the ClientInner. The two overloads differ only in who captures the transport's
 * environment.
 */
#include "sdk_core/client.h"

#include <mutex>

#include "config/settings.h"
#include "rpc_transport/quic/client.h"
#include "rpc_transport/streaming/exit_drain.h"
#include "sdk_core/exit_cancels.h"
#include "sdk_core/client/client_inner.h"
#include "sdk_core/guest/shell.h"
#include "rpc_types/error.h"
#include "tracing/tracing.h"

namespace ze::core {
namespace {

// Client-made internal errors report through the tracing facility. No span
// carries an ambient trace context, so their trace ids stay random.
void install_diagnostic_hooks() {
  // One flag for the whole process: the first construction installs the hooks, and one running at
  // the same time waits here until they are in place.
  static std::once_flag once;
  std::call_once(once, [] {
    rpc::error::InternalErrorHooks hooks;
    hooks.error_event = [](const rpc::error::InternalErrorEvent& event) {
      // Checked first so that no strings are built for an event nobody records.
      if (!tracing::enabled(tracing::Level::error)) return;
      tracing::event(tracing::Level::error, "ze_rpc::error", "internal server error",
                     {{"error", std::string(event.error)},
                      {"trace_id", std::string(event.trace_id)},
                      {"caller", std::string(event.caller.file) + ":" + std::to_string(event.caller.line)}});
    };
    rpc::error::set_internal_error_hooks(hooks);
  });
}

// Malformed worktree variables, on every construction that read them.
void emit_config_warnings(const std::vector<config::ConfigWarning>& warnings) {
  if (warnings.empty() || !tracing::enabled(tracing::Level::warn)) return;
  for (const config::ConfigWarning& warning : warnings) {
    std::vector<tracing::Field> fields;
    // The warning is const and stays with the caller, so names and values are copied into the
    // event's fields.
    for (const auto& [name, value] : warning.fields) fields.push_back({name, value});
    tracing::event(tracing::Level::warn, "ze_config::env", warning.message, std::move(fields));
  }
}

}  // namespace

Result<ClientHandle, ZeError> new_client(const config::Environment& env,
                                         std::optional<std::string_view> token,
                                         std::optional<std::string_view> base_url) {
  // The transport's environment inputs are read here, on the caller's
  // thread, with the rest of the settings.
  return new_client(env, TransportEnvironment::capture(), token, base_url);
}

Result<ClientHandle, ZeError> new_client(const config::Environment& env, const TransportEnvironment& transport,
                                         std::optional<std::string_view> token,
                                         std::optional<std::string_view> base_url) {
  install_diagnostic_hooks();
  config::ResolvedConnection resolved = config::resolve_connection_settings(env, token, base_url);
  // Emitted before the settings are checked, so a construction that fails below has still reported
  // its malformed variables.
  emit_config_warnings(resolved.warnings);
  auto settings = config::client_settings(resolved.settings);
  if (!settings) {
    const config::ConstructionError& e = settings.error();
    // Every kind other than unauthorized becomes invalid_argument, so a kind added to
    // ConstructionError later lands there too unless it is mapped here.
    ZeErrorKind kind = e.kind == config::ConstructionError::Kind::unauthorized
                           ? ZeErrorKind::unauthorized
                           : ZeErrorKind::invalid_argument;
    return fail(ZeError{kind, e.message});
  }
  return std::make_shared<ClientInner>(std::move(*settings), transport);
}

std::string client_base_url(const ClientHandle& client) { return client->settings().base_url.href(); }

// The two limits cover different steps: `interrupted` can end only the drain, and `bound` applies
// only to closing the sessions. The whole call can therefore take longer than `bound`.
void close_connections_for_exit(std::chrono::milliseconds bound, const std::function<bool()>& interrupted) {
  guest::drop_closed_shells_for_exit();
  // Comes before the drain, so that no newly opened call adds streams while the drain waits for
  // the existing ones to empty.
  give_up_work_for_exit();
  rpc_transport::streaming::drain_for_exit(interrupted);
  // Last, because closing a session ends its streams, and accepted writes not yet sent would be
  // lost with them.
  quic::close_every_session(bound);
}

}  // namespace ze::core
