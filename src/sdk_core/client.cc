#include "sdk_core/client.h"

#include "config/settings.h"

namespace ze::core {

Result<ClientHandle, ZeError> new_client(const config::Environment& env,
                                         std::optional<std::string_view> token,
                                         std::optional<std::string_view> base_url) {
  // TODO(merge): emit resolved.warnings through tracing once it exists;
  // with no subscriber installed they would go nowhere anyway.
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
