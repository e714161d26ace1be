/*
 * Checks how connection settings are resolved from a user file, a machine-wide file, the
 * environment and explicit arguments, and how the result becomes client settings or a construction
 * error. The two table tests describe each case as an Inputs, which resolve() turns into files in
 * a temporary directory and an Environment pointing at them. One table stops at the resolved
 * settings; the other passes them on to client_settings and checks the error or the parsed base
 * URL. The last test sets real process variables, while the resolution tests start from the
 * directory's own snapshot.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include "config/config_file.h"
#include "config/temp_dir.h"

namespace ze::config {
namespace {

using Opt = std::optional<std::string>;

// The tables fill this by position, so the order of the members is part of every case, and since
// all share one type a swap would still compile. Trailing members left out, or given as {}, are
// nullopt; "" is a value that is present but empty, and the cases tell the two apart.
struct Inputs {
  Opt user_file = {};     // text of the user file; nullopt: no file
  Opt machine_file = {};  // text of the machine-wide file; nullopt: no file
  Opt ze_token = {}, ze_server = {}, ze_tls_ca_file = {};
  Opt token_arg = {}, base_url_arg = {};
};

ResolvedConnection resolve(const test::TempDir& dir, const Inputs& in) {
  std::error_code ec;
  // The cases of a table share one directory, so both trees go first; otherwise a file written for
  // one case would still be there for a later case that expects none.
  std::filesystem::remove_all(dir.path() / "xdg", ec);
  std::filesystem::remove_all(dir.path() / "etc", ec);
  if (in.user_file) dir.write(dir.user_file(), *in.user_file);
  if (in.machine_file) dir.write(dir.machine_file(), *in.machine_file);
  Environment env = dir.environment();
  env.ze_token = in.ze_token;
  env.ze_server = in.ze_server;
  env.ze_tls_ca_file = in.ze_tls_ca_file;
  // Takes the optional by reference because the view points into its string; a by-value parameter
  // would leave the view dangling once the lambda returned.
  auto arg = [](const Opt& o) { return o ? std::optional<std::string_view>(*o) : std::nullopt; };
  return resolve_connection_settings(env, arg(in.token_arg), arg(in.base_url_arg));
}

TEST(ResolveConnectionSettings, Precedence) {
  const std::string def = default_server_url();
  // Ends without a newline, so a case that appends another key has to start with one.
  const std::string user = "token = \"u-tok\"\nserver = \"https://user\"\ntls_ca_file = \"/u.pem\"";
  const std::string machine =
      "token = \"m-tok\"\nserver = \"https://machine\"\ntls_ca_file = \"/m.pem\"";
  struct Case {
    const char* name;
    Inputs in;
    // Positional as well, but in the order server, token, CA file, whereas Inputs puts the token
    // first.
    ConnectionSettings want;
  };
  const Case cases[] = {
      {"nothing anywhere: the built-in server only", {}, {def, {}, {}}},
      {"user file", {user}, {"https://user", "u-tok", "/u.pem"}},
      {"user file through its selected profile",
       {"token = \"top\"\ndefault_profile = \"p\"\n[profiles.p]\ntoken = \"p-tok\"\n"
        "server = \"https://p\""},
       {"https://p", "p-tok", {}}},
      {"user file selecting a missing profile: its top-level keys",
       {user + "\ndefault_profile = \"gone\""}, {"https://user", "u-tok", "/u.pem"}},
      {"a profile's empty server leaves the default",
       {"[profiles.default]\ntoken = \"t\"\nserver = \"\""}, {def, "t", {}}},
      {"a profile's empty token is a token", {"[profiles.default]\ntoken = \"\""}, {def, "", {}}},
      {"machine-wide file over the user file", {user, machine}, {"https://machine", "m-tok", "/m.pem"}},
      {"machine-wide empty server and CA file leave the user's, empty token replaces",
       {user, "token = \"\"\nserver = \"\"\ntls_ca_file = \"\""}, {"https://user", "", "/u.pem"}},
      {"machine-wide file with other keys still counts",
       {{}, "server = \"https://machine\"\nregion = \"x\""}, {"https://machine", {}, {}}},
      {"environment over the machine-wide file",
       {user, machine, "e-tok", "https://env", "/e.pem"}, {"https://env", "e-tok", "/e.pem"}},
      {"empty environment values never override", {user, machine, "", "", ""},
       {"https://machine", "m-tok", "/m.pem"}},
      {"arguments over the environment",
       {user, machine, "e-tok", "https://env", "/e.pem", "a-tok", "https://arg"},
       {"https://arg", "a-tok", "/e.pem"}},
      {"empty arguments never override", {{}, {}, "e-tok", "https://env", {}, "", ""},
       {"https://env", "e-tok", {}}},
      {"a malformed user file is skipped, the rest still applies",
       {"token = \"u-tok\"\nsurver = \"x\"", "server = \"https://machine\""},
       {"https://machine", {}, {}}},
      {"a malformed machine-wide file is skipped", {user, "token = 5"},
       {"https://user", "u-tok", "/u.pem"}},
      {"an unparsable machine-wide file is skipped", {user, "token = \"m"},
       {"https://user", "u-tok", "/u.pem"}},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    ResolvedConnection r = resolve(dir, c.in);
    EXPECT_EQ(r.settings.server, c.want.server) << c.name;
    EXPECT_EQ(r.settings.token, c.want.token) << c.name;
    EXPECT_EQ(r.settings.tls_ca_file, c.want.tls_ca_file) << c.name;
    // Holds for the malformed files too: skipping one is not reported through warnings.
    EXPECT_TRUE(r.warnings.empty()) << c.name;
  }
}

TEST(ResolveConnectionSettings, ReturnsWorktreeWarnings) {
  test::TempDir dir;
  Environment env = dir.environment();
  env.ze_worktree_cache_count = "many";
  ResolvedConnection r = resolve_connection_settings(env, std::nullopt, std::nullopt);
  // Fatal, so that warnings[0] is not read from an empty list.
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].text(),
            "invalid ZE_WORKTREE_CACHE_COUNT (expected integer), ignoring value=many");
}

TEST(ClientSettings, ConstructionOutcomes) {
  using Kind = ConstructionError::Kind;
  const std::string no_token = "no API token: pass one explicitly, set ZE_TOKEN, or run `ze login`";
  struct Case {
    const char* name;
    Inputs in;
    std::optional<Kind> error;  // nullopt: success
    std::string text;           // the error message, or the base URL's href
  };
  // An empty token passes when it comes from a file, because it resolves to "", but an empty token
  // argument is ignored during resolution and leaves no token, hence unauthorized.
  const Case cases[] = {
      {"nothing configured", {}, Kind::unauthorized, no_token},
      {"empty token argument falls back to ZE_TOKEN",
       {{}, {}, "e-tok", "https://h", {}, "", {}}, {}, "https://h/"},
      {"empty token argument and nothing else", {{}, {}, {}, {}, {}, "", {}}, Kind::unauthorized,
       no_token},
      {"empty token from a file is accepted", {{}, "token = \"\"\nserver = \"https://m/x\""}, {},
       "https://m/x"},
      {"bare host name as base_url",
       {{}, {}, {}, {}, {}, "t", "api.example.com"}, Kind::invalid_argument,
       "base_url api.example.com is not a URL: relative URL without a base"},
      {"ZE_SERVER that is not a URL", {{}, {}, "t", "not a url", {}}, Kind::invalid_argument,
       "base_url not a url is not a URL: relative URL without a base"},
      {"a file's server that is not a URL", {"token = \"t\"\nserver = \"https://\""},
       Kind::invalid_argument, "base_url https:// is not a URL: empty host"},
      {"bad port", {{}, {}, {}, {}, {}, "t", "https://h:99999"}, Kind::invalid_argument,
       "base_url https://h:99999 is not a URL: invalid port number"},
      {"IP address and port without a scheme", {{}, {}, {}, {}, {}, "t", "127.0.0.1:8080"},
       Kind::invalid_argument, "base_url 127.0.0.1:8080 is not a URL: relative URL without a base"},
      {"host name and port without a scheme parses (its scheme is the host name)",
       {{}, {}, {}, {}, {}, "t", "localhost:8080"}, {}, "localhost:8080"},
      {"a base URL without a path gains a slash", {{}, {}, {}, {}, {}, "t", "https://api.example.com"},
       {}, "https://api.example.com/"},
      {"the token check comes first", {{}, {}, {}, {}, {}, {}, "nope"}, Kind::unauthorized,
       no_token},
      {"a password in a base_url that is not a URL is not shown",
       {{}, {}, {}, {}, {}, "t", "https://user:hunter2@h:99999"}, Kind::invalid_argument,
       "base_url https://user:***@h:99999 is not a URL: invalid port number"},
      {"nor in ZE_SERVER", {{}, {}, "t", "https://user:hunter2@h:port", {}}, Kind::invalid_argument,
       "base_url https://user:***@h:port is not a URL: invalid port number"},
      {"a password in a base_url that is a URL is kept", {{}, {}, {}, {}, {}, "t", "https://user:pw@h"}, {},
       "https://user:pw@h/"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    ResolvedConnection r = resolve(dir, c.in);
    auto built = client_settings(r.settings);
    if (c.error) {
      // Fatal, so error() is read only when there is one; a failure here also ends the remaining
      // cases.
      ASSERT_FALSE(built) << c.name;
      EXPECT_EQ(built.error().kind, *c.error) << c.name;
      EXPECT_EQ(built.error().message, c.text) << c.name;
    } else {
      // The message after << is evaluated only when the assertion fails, so error() is not touched
      // on success.
      ASSERT_TRUE(built) << c.name << ": " << built.error().message;
      EXPECT_EQ(built->base_url.href(), c.text) << c.name;
    }
  }
}

TEST(ClientSettings, CarriesTokenAndCaFile) {
  auto built = client_settings({"https://h", "tok", "/ca.pem"});
  ASSERT_TRUE(built);
  EXPECT_EQ(built->token, "tok");
  EXPECT_EQ(built->tls_ca_file, "/ca.pem");
}

TEST(Environment, CaptureReadsTheProcessEnvironmentOnce) {
  ::setenv("ZE_TOKEN", "from-env", 1);
  ::setenv("ZE_SERVER", "", 1);
  ::unsetenv("ZE_TLS_CA_FILE");
  ::setenv("ZE_WORKTREE_COW", "\xFF", 1);  // not UTF-8: counts as unset
  // Taken between setting and changing the variables: the expectations below pass only if the
  // snapshot holds its own values. Unsetting them afterwards also keeps them from later tests in
  // the same process.
  Environment env = Environment::capture();
  ::setenv("ZE_TOKEN", "changed-later", 1);
  ::unsetenv("ZE_TOKEN");
  ::unsetenv("ZE_SERVER");
  ::unsetenv("ZE_WORKTREE_COW");
  EXPECT_EQ(env.ze_token, "from-env");
  // A variable set to nothing is captured as "", not nullopt; ignoring it is left to the
  // resolution.
  EXPECT_EQ(env.ze_server, "");
  EXPECT_EQ(env.ze_tls_ca_file, std::nullopt);
  EXPECT_EQ(env.ze_worktree_cow, std::nullopt);
  EXPECT_EQ(env.machine_config_path, "/etc/ze/config.toml");
}

}  // namespace
}  // namespace ze::config
