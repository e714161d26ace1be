#include "sdk_core/client.h"

#include <mutex>

#include "config/settings.h"
#include "rpc_types/error.h"
#include "tracing/tracing.h"

namespace ze::core {
namespace {

// Client-made internal errors report through the tracing facility. No span
// carries an ambient trace context, so their trace ids stay random.
void install_diagnostic_hooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    rpc::error::InternalErrorHooks hooks;
    hooks.error_event = [](const rpc::error::InternalErrorEvent& event) {
      if (!tracing::enabled(tracing::Level::error)) return;
      tracing::event(tracing::Level::error, "ze_rpc::error", "internal server error",
                     {{"error", std::string(event.error)},
                      {"trace_id", std::string(event.trace_id)},
                      {"caller", std::string(event.caller.file) + ":" + std::to_string(event.caller.line)}});
    };
    rpc::error::set_internal_error_hooks(hooks);
  });
}

}  // namespace

Result<ClientHandle, ZeError> new_client(const config::Environment& env,
                                         std::optional<std::string_view> token,
                                         std::optional<std::string_view> base_url) {
  // TODO(merge): emit resolved.warnings through tracing once it exists;
  // with no subscriber installed they would go nowhere anyway.
  install_diagnostic_hooks();
  config::ResolvedConnection resolved = config::resolve_connection_settings(env, token, base_url);
  auto settings = config::client_settings(resolved.settings);
  if (!settings) {
    const config::ConstructionError& e = settings.error();
    ZeErrorKind kind = e.kind == config::ConstructionError::Kind::unauthorized
                           ? ZeErrorKind::unauthorized
                           : ZeErrorKind::invalid_argument;
    return fail(ZeError{kind, e.message});
  }
  // The transport's environment inputs are read here, on the caller's
  // thread, with the rest of the settings.
  return std::make_shared<ClientInner>(std::move(*settings), TransportEnvironment::capture());
}

}  // namespace ze::core
