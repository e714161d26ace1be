// The two configuration files: the user's (with profiles and the worktree
// settings) and the machine-wide one.
//
// Both are TOML. A file that is missing, unreadable or invalid in any way
// contributes nothing; a user file is validated as a whole (one unknown key
// or wrongly typed value voids it, credentials included), so a half-read
// file can never mix with the rest of the configuration. Stateless: every
// call reads the files again. Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/env.h"
#include "support/result.h"

namespace ze::config {

// The API base URL used when nothing else names one ("https://" and the
// build's default API host, no path).
std::string default_server_url();
// Where traces go by default ("https://" and the collector host, "/v1/traces").
std::string default_trace_endpoint();

struct Profile {
  std::optional<std::string> token;        // credential
  std::string server;                      // API base URL; default_server_url() when absent
  std::optional<std::string> tls_ca_file;  // PEM file of CA certificates
};

struct UserConfig {
  std::optional<std::string> name;
  std::optional<std::string> email;
};

struct Telemetry {
  std::optional<bool> enabled;  // three-state: unset means "not decided"
  std::string endpoint;         // default_trace_endpoint() when absent
};

enum class WorktreeLocation : std::uint8_t { git, xdg };

struct CowCache {
  bool enabled = false;
  std::vector<std::string> directories;
  std::vector<std::string> skip_patterns;
};

struct Worktree {
  bool enabled = false;
  WorktreeLocation location = WorktreeLocation::git;
  bool auto_cleanup = true;
  std::uint32_t cache_count = 5;
  CowCache cow_cache;
};

Telemetry default_telemetry();
CowCache default_cow_cache();
Worktree default_worktree();

// The user file's root table. Only the connection keys and profiles are
// used by this client; the rest is validated and kept for completeness.
struct Settings {
  std::optional<std::string> token;
  std::string server;  // default_server_url() when absent
  std::optional<std::string> tls_ca_file;
  std::optional<std::string> default_profile;
  std::map<std::string, Profile> profiles;  // exact, case-sensitive names
  std::optional<std::string> branch_prefix;
  std::optional<std::string> diff_editor;
  std::optional<std::string> default_command;
  UserConfig user;
  Telemetry telemetry;
  Worktree worktree;
};

// Every key at its "absent" value.
Settings default_settings();

// The machine-wide file: only these keys; others are ignored.
struct MachineConfig {
  std::optional<std::string> token;
  std::optional<std::string> server;
  std::optional<std::string> tls_ca_file;
};

// The selected profile's view of the connection keys.
struct ResolvedProfile {
  std::string name;
  std::string server;
  std::optional<std::string> token;
  std::optional<std::string> tls_ca_file;
};

// Why the user file counts as absent. The caller drops it unlogged; the
// detail is only for tests and debugging.
struct ConfigError {
  enum class Kind : std::uint8_t { no_config_dir, unreadable, invalid };
  Kind kind;
  std::filesystem::path path;  // empty for no_config_dir
  std::string detail;
};

// Parse a document's text; the error is a description of the first problem.
Result<Settings, std::string> parse_settings(std::string_view text);
Result<MachineConfig, std::string> parse_machine_config(std::string_view text);

// "<config dir>/ze/config.toml", the config dir being XDG_CONFIG_HOME when
// it is absolute, else ".config" in the home directory; nullopt with no home.
std::optional<std::filesystem::path> user_config_path(const Environment& env);

// Reads the user file (defaults when it does not exist), then applies the
// worktree variables and the connection overrides of `env`. Warnings about
// malformed worktree variables are appended to `warnings`.
Result<Settings, ConfigError> load_user_settings(const Environment& env,
                                                 std::vector<ConfigWarning>& warnings);

// The machine-wide file at env.machine_config_path; nullopt when it cannot
// be read or is invalid.
std::optional<MachineConfig> load_machine_config(const Environment& env);

// Picks default_profile (or "default") from the profiles, else the
// top-level keys.
ResolvedProfile resolve_profile(const Settings& settings);

}  // namespace ze::config
