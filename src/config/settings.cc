/*
 * Layers each source of connection settings over the built-in server, a later one overwriting just
 * the fields it supplies, so the order of the blocks is the precedence. The merged result is still
 * plain text; client_settings then checks it and parses the server into a URL.
 */
#include "config/settings.h"

#include "config/config_file.h"

namespace ze::config {

ResolvedConnection resolve_connection_settings(const Environment& env,
                                               std::optional<std::string_view> token,
                                               std::optional<std::string_view> base_url) {
  ResolvedConnection out;
  ConnectionSettings& s = out.settings;
  s.server = default_server_url();

  // A user file that cannot be used is dropped without a word: the user
  // may not even know it exists, and every construction would repeat it.
  if (auto user = load_user_settings(env, out.warnings)) {
    ResolvedProfile profile = resolve_profile(*user);
    if (profile.token) s.token = std::move(profile.token);
    if (!profile.server.empty()) s.server = std::move(profile.server);
    // Needs no check: nothing has set a CA file yet, so an absent one loses nothing.
    s.tls_ca_file = std::move(profile.tls_ca_file);
  }

  // Fields override singly: user token "a" and server "x" under a machine file with only server
  // "y" give "a" with "y".
  if (auto machine = load_machine_config(env)) {
    if (machine->token) s.token = std::move(machine->token);
    if (machine->server && !machine->server->empty()) s.server = std::move(*machine->server);
    if (machine->tls_ca_file && !machine->tls_ca_file->empty())
      s.tls_ca_file = std::move(machine->tls_ca_file);
  }

  // env_nonempty has already dropped empty values, so presence alone decides below.
  ConnectionOverrides env_values = env_connection_overrides(env);
  if (env_values.token) s.token = std::move(env_values.token);
  if (env_values.server) s.server = std::move(*env_values.server);
  if (env_values.tls_ca_file) s.tls_ca_file = std::move(env_values.tls_ca_file);

  if (token && !token->empty()) s.token = std::string(*token);
  if (base_url && !base_url->empty()) s.server = std::string(*base_url);
  return out;
}

Result<ClientSettings, ConstructionError> client_settings(const ConnectionSettings& settings) {
  // Tests presence, not content, and runs before the URL check: with both wrong, the caller gets
  // unauthorized.
  if (!settings.token)
    return fail(ConstructionError{
        ConstructionError::Kind::unauthorized,
        "no API token: pass one explicitly, set ZE_TOKEN, or run `ze login`"});
  auto url = url::parse(settings.server);
  if (!url)
    return fail(ConstructionError{ConstructionError::Kind::invalid_argument,
                                  "base_url " + url::redacted_text(settings.server) + " is not a URL: " +
                                      url::to_string(url.error())});
  return ClientSettings{std::move(*url), *settings.token, settings.tls_ca_file};
}

}  // namespace ze::config
