/*
 * Takes a snapshot of the process environment and interprets the captured strings separately, so
 * the interpreting functions work on values alone. A variable that is unset or not valid UTF-8 is
 * captured as absent, while an empty one is kept as an empty string. What empty means is decided
 * later: connection settings treat it as unset, and booleans warn about it.
 */
#include "config/env.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "support/utf8.h"

namespace ze::config {
namespace {

bool is_utf8(std::string_view s) { return !validate_utf8(s); }

std::optional<std::string> read_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !is_utf8(v)) return std::nullopt;
  // Copied at once, since a later change to the environment may invalidate the pointer from
  // `getenv`.
  return std::string(v);
}

std::optional<std::string> password_database_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // `sysconf` returns -1 when it has no fixed limit, hence the fallback size.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  // ERANGE means the buffer was too small. From 16384 bytes it doubles at most six times, stopping
  // at 1 MiB.
  while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == ERANGE &&
         buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (!result || !result->pw_dir || !is_utf8(result->pw_dir)) return std::nullopt;
  // `pw_dir` points into `buf`, so the text is copied out before the buffer goes away.
  return std::string(result->pw_dir);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace

std::string ConfigWarning::text() const {
  std::string out = message;
  // A field `var` holding ZE_WORKTREE adds " var=ZE_WORKTREE" to the message.
  for (const auto& [k, v] : fields) out += " " + k + "=" + v;
  return out;
}

Environment Environment::capture() {
  Environment env;
  env.ze_token = read_var("ZE_TOKEN");
  env.ze_server = read_var("ZE_SERVER");
  env.ze_tls_ca_file = read_var("ZE_TLS_CA_FILE");
  env.ze_worktree = read_var("ZE_WORKTREE");
  env.ze_worktree_location = read_var("ZE_WORKTREE_LOCATION");
  env.ze_worktree_auto_cleanup = read_var("ZE_WORKTREE_AUTO_CLEANUP");
  env.ze_worktree_cache_count = read_var("ZE_WORKTREE_CACHE_COUNT");
  env.ze_worktree_cow = read_var("ZE_WORKTREE_COW");
  env.xdg_config_home = read_var("XDG_CONFIG_HOME");
  env.home = read_var("HOME");
  // The password database is consulted only when HOME gives nothing usable.
  if (!env.home || env.home->empty()) env.passwd_home = password_database_home();
  return env;
}

std::optional<std::string> env_nonempty(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::optional<bool> env_bool(std::string_view var, const std::optional<std::string>& value,
                             std::vector<ConfigWarning>& warnings) {
  // Unset is silent, but an empty value matches no word below and produces the warning.
  if (!value) return std::nullopt;
  // ASCII lowercasing decides the same as full Unicode lowercasing here:
  // every accepted word is ASCII, and no non-ASCII letter lowercases into
  // one of them. (Non-ASCII capitals stay as they are in the warning.)
  const std::string v = ascii_lower(*value);
  if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
  if (v == "0" || v == "false" || v == "no" || v == "off") return false;
  warnings.push_back({"invalid boolean value (expected 1/0, true/false, yes/no), ignoring",
                      {{"var", std::string(var)}, {"value", v}}});
  return std::nullopt;
}

ConnectionOverrides env_connection_overrides(const Environment& env) {
  return {env_nonempty(env.ze_token), env_nonempty(env.ze_server),
          env_nonempty(env.ze_tls_ca_file)};
}

}  // namespace ze::config
