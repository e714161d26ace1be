// The environment as configuration sees it: one snapshot, taken once.
//
// Environment variables are read on the caller's thread (for the Python
// binding: under the interpreter lock) into an `Environment`, and everything
// below works on that value; nothing in the core reads the process
// environment later, from any thread. Tests build snapshots by hand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ze::config {

// A warning about a malformed environment variable, kept as data so the
// caller's tracing can emit it (target "ze_config::env", level WARN).
struct ConfigWarning {
  std::string message;                                     // exact text
  std::vector<std::pair<std::string, std::string>> fields; // e.g. {"var", "ZE_WORKTREE"}

  // "message var=ZE_WORKTREE value=2", for logs and test failures.
  std::string text() const;
  friend bool operator==(const ConfigWarning&, const ConfigWarning&) = default;
};

// A copy of every input configuration takes from outside the config files.
// Each variable is nullopt when unset; a variable whose value is not UTF-8
// counts as unset.
struct Environment {
  std::optional<std::string> ze_token;                  // ZE_TOKEN
  std::optional<std::string> ze_server;                 // ZE_SERVER
  std::optional<std::string> ze_tls_ca_file;            // ZE_TLS_CA_FILE
  std::optional<std::string> ze_worktree;               // ZE_WORKTREE
  std::optional<std::string> ze_worktree_location;      // ZE_WORKTREE_LOCATION
  std::optional<std::string> ze_worktree_auto_cleanup;  // ZE_WORKTREE_AUTO_CLEANUP
  std::optional<std::string> ze_worktree_cache_count;   // ZE_WORKTREE_CACHE_COUNT
  std::optional<std::string> ze_worktree_cow;           // ZE_WORKTREE_COW
  std::optional<std::string> xdg_config_home;           // XDG_CONFIG_HOME
  std::optional<std::string> home;                      // HOME
  // The current user's home directory from the password database; read
  // only when HOME is unset or empty, since only then is it used.
  std::optional<std::string> passwd_home;
  // The machine-wide configuration file. Not an environment variable, but
  // kept beside them so a test can point it at a file of its own.
  std::string machine_config_path = "/etc/ze/config.toml";

  // Reads the process environment (and, when needed, the password
  // database). Call on the thread that constructs the client.
  static Environment capture();
};

// The value when set and non-empty.
std::optional<std::string> env_nonempty(const std::optional<std::string>& value);

// A boolean variable: "1", "true", "yes", "on" and "0", "false", "no",
// "off" in any case; anything else (also an empty value) adds the boolean
// warning for `var` and gives nullopt, as does an unset variable (silently).
std::optional<bool> env_bool(std::string_view var, const std::optional<std::string>& value,
                             std::vector<ConfigWarning>& warnings);

// ZE_TOKEN, ZE_SERVER and ZE_TLS_CA_FILE, each through env_nonempty.
struct ConnectionOverrides {
  std::optional<std::string> token;
  std::optional<std::string> server;
  std::optional<std::string> tls_ca_file;
};
ConnectionOverrides env_connection_overrides(const Environment& env);

}  // namespace ze::config
