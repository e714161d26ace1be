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
  auto inner = std::make_shared<ClientInner>(ClientInner{
      std::move(settings->base_url), std::move(settings->token), std::move(settings->tls_ca_file)});
  return inner;
}

}  // namespace ze::core
