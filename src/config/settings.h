// Connection settings: which server, which credential, which CA file.
//
// Resolution, lowest precedence first: the built-in base URL, the user file
// through its selected profile, the machine-wide file, ZE_TOKEN / ZE_SERVER /
// ZE_TLS_CA_FILE, the caller's arguments. Empty environment values and empty
// arguments never override; from a file an empty token does (and an empty
// server does not). Runs on the constructing thread; reads files but keeps
// no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/env.h"
#include "support/result.h"
#include "support/url.h"

namespace ze::config {

struct ConnectionSettings {
  std::string server;                      // API base URL text, not yet parsed; never empty
  std::optional<std::string> token;        // present means present, even when empty
  std::optional<std::string> tls_ca_file;  // PEM CA file for the transport's TLS
};

struct ResolvedConnection {
  ConnectionSettings settings;
  // Malformed worktree variables seen while loading the user file; the
  // caller emits them (target "ze_config::env", WARN).
  std::vector<ConfigWarning> warnings;
};

// Never fails: unusable files are skipped silently.
ResolvedConnection resolve_connection_settings(const Environment& env,
                                               std::optional<std::string_view> token,
                                               std::optional<std::string_view> base_url);

// What a client is built from once the settings check out.
struct ClientSettings {
  url::Url base_url;  // normalised: "https://h" is stored as "https://h/"
  std::string token;
  std::optional<std::string> tls_ca_file;
};

// Why a client cannot be built. The binding raises it with the exception
// class of the same name and `message` unchanged (no error-code suffix).
struct ConstructionError {
  enum class Kind : std::uint8_t { unauthorized, invalid_argument };
  Kind kind;
  std::string message;
};

// Checks that a credential exists and that the server is an absolute URL.
// Opens nothing: an unreachable server surfaces on the first call.
Result<ClientSettings, ConstructionError> client_settings(const ConnectionSettings& settings);

}  // namespace ze::config
