/*
 * Turns TOML text into settings in stages: the text becomes a node tree, `fields_of` lays each
 * record out as slots in key order, and one reader per record converts the slots. A reader gives
 * back a complete value or an error string, and callers hand the first error straight up, so
 * settings come out whole or not at all. Loading layers three sources, later ones winning:
 * built-in defaults, the file, then the environment. Profile resolution is a separate step that
 * works on an already loaded `Settings`.
 */
#include "config/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <toml++/toml.h>

#ifndef ZE_DEFAULT_API_HOST
// This and the trace host must be string literals, because the URLs below are made by joining
// adjacent literals at compile time.
#define ZE_DEFAULT_API_HOST "api.ze.example"
#endif
#ifndef ZE_DEFAULT_TRACE_HOST
#define ZE_DEFAULT_TRACE_HOST "traces.ze.example"
#endif

namespace ze::config {

std::string default_server_url() { return "https://" ZE_DEFAULT_API_HOST; }
std::string default_trace_endpoint() { return "https://" ZE_DEFAULT_TRACE_HOST "/v1/traces"; }

// `enabled` stays unset, so a file that never mentions it can be told apart from one that says
// false.
Telemetry default_telemetry() { return {std::nullopt, default_trace_endpoint()}; }

CowCache default_cow_cache() {
  // The values are positional and must follow the field order of `CowCache`. The switch is off but
  // the lists are filled, so turning on ZE_WORKTREE_COW alone gives usable lists.
  return {false,
          {"target", "node_modules", ".build", "dist", "vendor", "__pycache__", ".venv"},
          {"target/*/incremental", "target/*/incremental/**", "target/*/deps/*.exe",
           "target/*/examples", "target/*/examples/**", "target/doc", "target/doc/**",
           "node_modules/.cache", "node_modules/.cache/**", "node_modules/.vite",
           "node_modules/.vite/**", "**/__pycache__", "**/*.pyc", "**/.DS_Store",
           "**/Thumbs.db"}};
}

Worktree default_worktree() {
  Worktree w;
  // A plain `CowCache` has empty lists, so the defaults are put in here; the other fields rely on
  // their member initialisers.
  w.cow_cache = default_cow_cache();
  return w;
}

Settings default_settings() {
  Settings s;
  // `server` and the telemetry endpoint have no initialisers of their own, so a bare `Settings{}`
  // would carry empty URLs.
  s.server = default_server_url();
  s.telemetry = default_telemetry();
  s.worktree = default_worktree();
  return s;
}

namespace {

template <class T>
using Parsed = Result<T, std::string>;

// ---------------------------------------------------------------------------
// Values

Parsed<std::string> read_string(const toml::node& n, std::string_view key) {
  // There is no conversion between types: a key set to 5 fails here and is not read as "5".
  if (const auto* v = n.as_string()) return v->get();
  return fail("`" + std::string(key) + "`: expected a string");
}

Parsed<bool> read_bool(const toml::node& n, std::string_view key) {
  if (const auto* v = n.as_boolean()) return v->get();
  return fail("`" + std::string(key) + "`: expected a boolean");
}

Parsed<std::uint32_t> read_u32(const toml::node& n, std::string_view key) {
  if (const auto* v = n.as_integer()) {
    std::int64_t i = v->get();
    // TOML integers are signed 64-bit, so both ends are checked before narrowing: 4294967295
    // passes, while 4294967296 and -1 are refused.
    if (i >= 0 && i <= 0xFFFFFFFFll) return static_cast<std::uint32_t>(i);
    return fail("`" + std::string(key) + "`: out of range for an unsigned 32-bit integer");
  }
  return fail("`" + std::string(key) + "`: expected an integer");
}

Parsed<std::vector<std::string>> read_strings(const toml::node& n, std::string_view key) {
  const auto* arr = n.as_array();
  if (!arr) return fail("`" + std::string(key) + "`: expected an array of strings");
  std::vector<std::string> out;
  for (const auto& item : *arr) {
    auto s = read_string(item, key);
    // One item of the wrong type fails the whole array, and the error names the array's key, not
    // the item's position.
    if (!s) return fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

Parsed<WorktreeLocation> read_location(const toml::node& n) {
  auto s = read_string(n, "location");
  if (!s) return fail(s.error());
  // The match is exact, so "Git" is an error here, although ZE_WORKTREE_LOCATION accepts it after
  // lowercasing.
  if (*s == "git") return WorktreeLocation::git;
  if (*s == "xdg") return WorktreeLocation::xdg;
  return fail("`location`: expected \"git\" or \"xdg\"");
}

// ---------------------------------------------------------------------------
// Records
//
// A nested record is a table, or an array holding its values in key order.
// `fields_of` maps either form onto one slot per key (nullptr: absent),
// after the record's key checks.

struct RecordShape {
  std::string_view name;
  // The position of a key is its slot number, and also its place in the array form. The span does
  // not own the names, so it must refer to storage that outlives the call, as the constants below
  // do.
  std::span<const std::string_view> keys;
  bool table_needs_all;      // once written as a table, every key is required
  std::size_t array_needs;   // values an array form must hold
};

using Slots = std::vector<const toml::node*>;

// The slots point into `n` and own nothing, so the parsed document has to stay alive while they
// are in use.
Parsed<Slots> fields_of(const toml::node& n, const RecordShape& shape) {
  Slots slots(shape.keys.size(), nullptr);
  if (const auto* tbl = n.as_table()) {
    for (const auto& [k, v] : *tbl) {
      std::size_t i = 0;
      while (i < shape.keys.size() && shape.keys[i] != k.str()) ++i;
      // Running off the end of the key list means the key is unknown, which fails the record
      // instead of being skipped.
      if (i == shape.keys.size())
        return fail("unknown key `" + std::string(k.str()) + "` in " + std::string(shape.name));
      slots[i] = &v;
    }
    // Readers of such records dereference their slots without a null test and depend on this
    // check.
    if (shape.table_needs_all)
      for (std::size_t i = 0; i < slots.size(); ++i)
        if (!slots[i])
          return fail("missing key `" + std::string(shape.keys[i]) + "` in " +
                      std::string(shape.name));
    return slots;
  }
  if (const auto* arr = n.as_array()) {
    // A short array that meets the minimum leaves its later slots null. For a profile, which needs
    // one value, `["abc"]` fills the token and leaves server and tls_ca_file absent, while `[]` is
    // an error.
    if (arr->size() < shape.array_needs)
      return fail(std::string(shape.name) + " array holds too few values");
    // Values beyond the record's keys are ignored.
    for (std::size_t i = 0; i < slots.size() && i < arr->size(); ++i) slots[i] = arr->get(i);
    return slots;
  }
  return fail("expected a table for " + std::string(shape.name));
}

// Reads an optional string slot into `out`.
std::optional<std::string> set_opt_string(const toml::node* n, std::string_view key,
                                          std::optional<std::string>& out) {
  // The result is the error, so nullopt means success, the reverse of `Parsed`. An absent slot
  // also succeeds and leaves `out` as it was.
  if (!n) return std::nullopt;
  auto s = read_string(*n, key);
  if (!s) return s.error();
  out = std::move(*s);
  return std::nullopt;
}

// The order in these lists is part of the file format, since array forms are read by position, and
// the readers index slots by number. Moving a key means changing its reader too.
constexpr std::string_view kProfileKeys[] = {"token", "server", "tls_ca_file"};
constexpr std::string_view kUserKeys[] = {"name", "email"};
constexpr std::string_view kTelemetryKeys[] = {"enabled", "endpoint"};
constexpr std::string_view kWorktreeKeys[] = {"enabled", "location", "auto_cleanup",
                                              "cache_count", "cow_cache"};
constexpr std::string_view kCowCacheKeys[] = {"enabled", "directories", "skip_patterns"};
// `parse_settings` uses these positions as s[0] to s[10].
constexpr std::string_view kSettingsKeys[] = {
    "token",        "server",      "tls_ca_file",     "default_profile", "profiles",
    "branch_prefix", "diff_editor", "default_command", "user",            "telemetry",
    "worktree"};

Parsed<Profile> read_profile(const toml::node& n) {
  auto slots = fields_of(n, {"Profile", kProfileKeys, false, 1});
  if (!slots) return fail(slots.error());
  Profile p;
  // Set before the slots are read, so a profile without a server gets the built-in default and not
  // the top-level `server`.
  p.server = default_server_url();
  if (auto e = set_opt_string((*slots)[0], "token", p.token)) return fail(*e);
  if ((*slots)[1]) {
    auto s = read_string(*(*slots)[1], "server");
    if (!s) return fail(s.error());
    p.server = std::move(*s);
  }
  if (auto e = set_opt_string((*slots)[2], "tls_ca_file", p.tls_ca_file)) return fail(*e);
  return p;
}

Parsed<UserConfig> read_user(const toml::node& n) {
  auto slots = fields_of(n, {"UserConfig", kUserKeys, false, 0});
  if (!slots) return fail(slots.error());
  UserConfig u;
  if (auto e = set_opt_string((*slots)[0], "name", u.name)) return fail(*e);
  if (auto e = set_opt_string((*slots)[1], "email", u.email)) return fail(*e);
  return u;
}

Parsed<Telemetry> read_telemetry(const toml::node& n) {
  auto slots = fields_of(n, {"Telemetry", kTelemetryKeys, false, 0});
  if (!slots) return fail(slots.error());
  // Starting from the defaults keeps the standard endpoint when the record sets only `enabled`.
  Telemetry t = default_telemetry();
  if ((*slots)[0]) {
    auto b = read_bool(*(*slots)[0], "enabled");
    if (!b) return fail(b.error());
    t.enabled = *b;
  }
  if ((*slots)[1]) {
    auto s = read_string(*(*slots)[1], "endpoint");
    if (!s) return fail(s.error());
    t.endpoint = std::move(*s);
  }
  return t;
}

Parsed<CowCache> read_cow_cache(const toml::node& n) {
  // With every table key required and three array values needed, no slot can be null below. The
  // default lists are not merged in: the file's lists replace them entirely.
  auto slots = fields_of(n, {"CowCache", kCowCacheKeys, true, 3});
  if (!slots) return fail(slots.error());
  CowCache c;
  auto enabled = read_bool(*(*slots)[0], "enabled");
  if (!enabled) return fail(enabled.error());
  auto dirs = read_strings(*(*slots)[1], "directories");
  if (!dirs) return fail(dirs.error());
  auto skips = read_strings(*(*slots)[2], "skip_patterns");
  if (!skips) return fail(skips.error());
  c.enabled = *enabled;
  c.directories = std::move(*dirs);
  c.skip_patterns = std::move(*skips);
  return c;
}

Parsed<Worktree> read_worktree(const toml::node& n) {
  // A worktree record is all or nothing. A table holding only `enabled = true` passes slot 0,
  // finds slot 1 empty and fails with "missing key `location` in Worktree", so no default is mixed
  // in.
  auto slots = fields_of(n, {"Worktree", kWorktreeKeys, true, 5});
  if (!slots) return fail(slots.error());
  const Slots& s = *slots;
  auto enabled = read_bool(*s[0], "enabled");
  if (!enabled) return fail(enabled.error());
  auto location = read_location(*s[1]);
  if (!location) return fail(location.error());
  auto cleanup = read_bool(*s[2], "auto_cleanup");
  if (!cleanup) return fail(cleanup.error());
  auto count = read_u32(*s[3], "cache_count");
  if (!count) return fail(count.error());
  auto cow = read_cow_cache(*s[4]);
  if (!cow) return fail(cow.error());
  return Worktree{*enabled, *location, *cleanup, *count, std::move(*cow)};
}

// toml++ 3.3 reaches __builtin_unreachable when it tests some non-ASCII
// characters for whitespace (the file "\xd1\x95" alone does). Our optimised
// builds read such a character as no whitespace, and the files are the
// user's own, so it is left as is; fuzz/config_fuzz.cc steers around it
// for as long as the library's table has the fault.
Parsed<toml::table> parse_document(std::string_view text) {
  toml::parse_result parsed = toml::parse(text);
  // A syntax error arrives as a value, not as an exception. The description is copied because it
  // must outlive `parsed`; the position in the text is dropped.
  if (!parsed) return fail(std::string(parsed.error().description()));
  return std::move(parsed).table();
}

// Reads a whole file. Any failure (no permission, a directory, an I/O
// error) is returned as the OS error text.
Parsed<std::string> read_file(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor from leaking into programs this process starts.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string(std::strerror(errno)));
  std::string out;
  char buf[16384];
  while (true) {
    // Opening a directory read-only succeeds on POSIX systems, so that case shows up here as a
    // failed read.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because `close` may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail(std::string(std::strerror(err)));
    }
    // Only a zero-byte read ends the file; a short read just goes round again.
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // Works on bytes and touches only A to Z, so the bytes of multi-byte UTF-8 characters pass
  // through unchanged.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// "+7" and "007" are numbers; "-1", " 7", "" and anything past 2^32-1 are not.
std::optional<std::uint32_t> parse_cache_count(std::string_view s) {
  // One plus sign at most is dropped: "++7" then fails on the second, and a lone "+" becomes empty
  // and is refused.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps `v` within 32 bits before the next multiplication, so the
    // 64-bit value cannot wrap however long the input is. For "4294967296", `v` is 429496729 after
    // nine digits, and the tenth takes it past the limit.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Each variable is handled on its own: a malformed one adds a warning and leaves its field as the
// file or the defaults set it.
void apply_worktree_env(const Environment& env, Worktree& w,
                        std::vector<ConfigWarning>& warnings) {
  if (auto b = env_bool("ZE_WORKTREE", env.ze_worktree, warnings)) w.enabled = *b;
  // A variable set to an empty string counts as present, so it ends in the warning.
  if (env.ze_worktree_location) {
    std::string v = ascii_lower(*env.ze_worktree_location);
    if (v == "git") w.location = WorktreeLocation::git;
    else if (v == "xdg") w.location = WorktreeLocation::xdg;
    else
      warnings.push_back(
          {"invalid ZE_WORKTREE_LOCATION (expected 'git' or 'xdg'), ignoring", {{"value", v}}});
  }
  if (auto b = env_bool("ZE_WORKTREE_AUTO_CLEANUP", env.ze_worktree_auto_cleanup, warnings))
    w.auto_cleanup = *b;
  if (env.ze_worktree_cache_count) {
    if (auto n = parse_cache_count(*env.ze_worktree_cache_count))
      w.cache_count = *n;
    else
      warnings.push_back({"invalid ZE_WORKTREE_CACHE_COUNT (expected integer), ignoring",
                          {{"value", *env.ze_worktree_cache_count}}});
  }
  // Only the switch can be overridden; the directory and pattern lists stay as they were.
  if (auto b = env_bool("ZE_WORKTREE_COW", env.ze_worktree_cow, warnings))
    w.cow_cache.enabled = *b;
}

}  // namespace

Result<Settings, std::string> parse_settings(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return fail(doc.error());
  // No key is required at this level, so an empty document is valid and yields the defaults, but
  // one unknown key fails the whole text.
  auto slots = fields_of(*doc, {"Settings", kSettingsKeys, false, 0});
  if (!slots) return fail(slots.error());
  // These point into `doc`, which therefore has to live until the last record is read.
  const Slots& s = *slots;
  Settings out = default_settings();
  if (auto e = set_opt_string(s[0], "token", out.token)) return fail(*e);
  if (s[1]) {
    auto v = read_string(*s[1], "server");
    if (!v) return fail(v.error());
    out.server = std::move(*v);
  }
  if (auto e = set_opt_string(s[2], "tls_ca_file", out.tls_ca_file)) return fail(*e);
  if (auto e = set_opt_string(s[3], "default_profile", out.default_profile)) return fail(*e);
  if (s[4]) {
    // Only a table will do here, unlike the records inside it, which may also be arrays.
    const auto* tbl = s[4]->as_table();
    if (!tbl) return fail(std::string("`profiles`: expected a table"));
    for (const auto& [name, node] : *tbl) {
      auto p = read_profile(node);
      // The reader's error does not say which profile it came from, so the name is added here.
      if (!p) return fail("profile `" + std::string(name.str()) + "`: " + p.error());
      out.profiles.emplace(std::string(name.str()), std::move(*p));
    }
  }
  if (auto e = set_opt_string(s[5], "branch_prefix", out.branch_prefix)) return fail(*e);
  if (auto e = set_opt_string(s[6], "diff_editor", out.diff_editor)) return fail(*e);
  if (auto e = set_opt_string(s[7], "default_command", out.default_command)) return fail(*e);
  if (s[8]) {
    auto u = read_user(*s[8]);
    if (!u) return fail(u.error());
    out.user = std::move(*u);
  }
  if (s[9]) {
    auto t = read_telemetry(*s[9]);
    if (!t) return fail(t.error());
    out.telemetry = std::move(*t);
  }
  if (s[10]) {
    // The reader's result replaces the default record outright.
    auto w = read_worktree(*s[10]);
    if (!w) return fail(w.error());
    out.worktree = std::move(*w);
  }
  return out;
}

Result<MachineConfig, std::string> parse_machine_config(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return fail(doc.error());
  MachineConfig out;
  // Other keys are ignored, but these three must be strings when present.
  for (auto [key, field] : {std::pair{"token", &out.token}, std::pair{"server", &out.server},
                            std::pair{"tls_ca_file", &out.tls_ca_file}}) {
    // `get` gives null for an absent key, which leaves the field unset. `fields_of` is bypassed
    // because it would reject unknown keys.
    if (auto e = set_opt_string(doc->get(key), key, *field)) return fail(*e);
  }
  return out;
}

std::optional<std::filesystem::path> user_config_path(const Environment& env) {
  std::filesystem::path dir;
  if (env.xdg_config_home && !env.xdg_config_home->empty() &&
      std::filesystem::path(*env.xdg_config_home).is_absolute()) {
    dir = *env.xdg_config_home;
  } else if (env.home && !env.home->empty()) {
    dir = std::filesystem::path(*env.home) / ".config";
  } else if (env.passwd_home && !env.passwd_home->empty()) {
    dir = std::filesystem::path(*env.passwd_home) / ".config";
  } else {
    return std::nullopt;
  }
  // With XDG_CONFIG_HOME set to the relative "conf" and HOME to "/home/u", this gives
  // "/home/u/.config/ze/config.toml". Nothing here checks that the file exists.
  return dir / "ze" / "config.toml";
}

Result<Settings, ConfigError> load_user_settings(const Environment& env,
                                                 std::vector<ConfigWarning>& warnings) {
  auto path = user_config_path(env);
  if (!path) return fail(ConfigError{ConfigError::Kind::no_config_dir, {}, "no home directory"});
  Settings settings = default_settings();
  struct stat st;
  // A failed stat, a dangling link included, leaves the defaults in place. Once it succeeds,
  // failing to read or parse the file is an error, and returning then skips the environment step
  // below too.
  if (::stat(path->c_str(), &st) == 0) {
    auto text = read_file(*path);
    if (!text) return fail(ConfigError{ConfigError::Kind::unreadable, *path, text.error()});
    auto parsed = parse_settings(*text);
    if (!parsed) return fail(ConfigError{ConfigError::Kind::invalid, *path, parsed.error()});
    settings = std::move(*parsed);
  }
  // Runs after the file is read so that the environment wins, and also when there was no file.
  apply_worktree_env(env, settings.worktree, warnings);
  auto overrides = env_connection_overrides(env);
  // These touch only the top-level keys; a profile matched in `resolve_profile` supplies its own
  // server and token.
  if (overrides.token) settings.token = overrides.token;
  if (overrides.server) settings.server = *overrides.server;
  if (overrides.tls_ca_file) settings.tls_ca_file = overrides.tls_ca_file;
  return settings;
}

std::optional<MachineConfig> load_machine_config(const Environment& env) {
  auto text = read_file(env.machine_config_path);
  if (!text) return std::nullopt;
  auto parsed = parse_machine_config(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

ResolvedProfile resolve_profile(const Settings& settings) {
  ResolvedProfile r;
  // The name is kept even if no such profile exists, in which case the top-level keys are used
  // under that name.
  r.name = settings.default_profile.value_or("default");
  if (auto it = settings.profiles.find(r.name); it != settings.profiles.end()) {
    r.server = it->second.server;
    r.token = it->second.token;  // no fallback to the top-level token
    // The CA file does fall back to the top level, so one setting can serve several profiles.
    r.tls_ca_file = it->second.tls_ca_file ? it->second.tls_ca_file : settings.tls_ca_file;
  } else {
    // The file may set `server` to an empty string, which counts as unset here.
    r.server = settings.server.empty() ? default_server_url() : settings.server;
    r.token = settings.token;
    r.tls_ca_file = settings.tls_ca_file;
  }
  return r;
}

}  // namespace ze::config
