/*
 * Covers the path from a TOML document and environment variables to usable settings.
 * parse_settings is strict and rejects a whole document for one bad key, while
 * parse_machine_config looks only at its own keys. load_user_settings finds the user file, parses
 * it and then lays the variables over it: a bad file ends the load with an error, but a bad
 * worktree variable only adds a warning. resolve_profile comes last and picks the server, token
 * and CA file from the finished settings.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "config/temp_dir.h"

namespace ze::config {
namespace {

// Sets nearly everything to a value unlike its default, so a key that was skipped cannot pass
// unnoticed. The gaps are deliberate test material too: the home profile has no token or server,
// and telemetry has no endpoint.
constexpr const char* kFullDocument = R"(
token = "top-token"
server = "https://top.example"
tls_ca_file = "/top/ca.pem"
default_profile = "work"
branch_prefix = "me/"
diff_editor = "vim"
default_command = "bash"

[profiles.work]
token = "work-token"
server = "https://work.example"

[profiles.home]
tls_ca_file = "/home/ca.pem"

[user]
name = "A"
email = "a@example.com"

[telemetry]
enabled = false

[worktree]
enabled = true
location = "xdg"
auto_cleanup = false
cache_count = 4294967295

[worktree.cow_cache]
enabled = true
directories = ["build"]
skip_patterns = []
)";

TEST(ParseSettings, ReadsEveryKey) {
  auto s = parse_settings(kFullDocument);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->token, "top-token");
  EXPECT_EQ(s->server, "https://top.example");
  EXPECT_EQ(s->tls_ca_file, "/top/ca.pem");
  EXPECT_EQ(s->default_profile, "work");
  EXPECT_EQ(s->branch_prefix, "me/");
  ASSERT_EQ(s->profiles.size(), 2u);
  EXPECT_EQ(s->profiles.at("work").token, "work-token");
  EXPECT_EQ(s->profiles.at("home").server, default_server_url());
  EXPECT_EQ(s->profiles.at("home").token, std::nullopt);
  EXPECT_EQ(s->user.email, "a@example.com");
  EXPECT_EQ(s->telemetry.enabled, false);
  EXPECT_EQ(s->telemetry.endpoint, default_trace_endpoint());
  EXPECT_TRUE(s->worktree.enabled);
  EXPECT_EQ(s->worktree.location, WorktreeLocation::xdg);
  EXPECT_FALSE(s->worktree.auto_cleanup);
  // 4294967295 is the largest value an unsigned 32-bit count can hold; one more is refused in the
  // invalid documents below.
  EXPECT_EQ(s->worktree.cache_count, 4294967295u);
  EXPECT_TRUE(s->worktree.cow_cache.enabled);
  EXPECT_EQ(s->worktree.cow_cache.directories, std::vector<std::string>{"build"});
  // An empty array is a real value: it replaces the fifteen default patterns instead of bringing
  // them back.
  EXPECT_TRUE(s->worktree.cow_cache.skip_patterns.empty());
}

TEST(ParseSettings, EmptyDocumentGivesDefaults) {
  auto s = parse_settings("");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->server, default_server_url());
  EXPECT_EQ(s->token, std::nullopt);
  // Unset is a third state next to true and false, so a reader of these settings can tell a
  // missing choice from a refusal.
  EXPECT_EQ(s->telemetry.enabled, std::nullopt);
  EXPECT_FALSE(s->worktree.enabled);
  EXPECT_EQ(s->worktree.location, WorktreeLocation::git);
  EXPECT_TRUE(s->worktree.auto_cleanup);
  EXPECT_EQ(s->worktree.cache_count, 5u);
  // These sizes pin the built-in lists, so adding or dropping a default entry means changing the
  // numbers here as well.
  EXPECT_EQ(s->worktree.cow_cache.directories.size(), 7u);
  EXPECT_EQ(s->worktree.cow_cache.skip_patterns.size(), 15u);
  EXPECT_EQ(s->worktree.cow_cache.skip_patterns.back(), "**/Thumbs.db");
}

TEST(ParseSettings, ArrayFormsOfRecords) {
  // Records may also be arrays whose items are matched by position: a profile is token, server, CA
  // file, and a worktree is enabled, location, auto_cleanup, cache_count, cow_cache. Trailing
  // items may be left out where a default exists, so ["ta"] still gets a server. Items beyond the
  // known ones are ignored whatever their type, as with "ignored" and 7 in profile b.
  auto s = parse_settings(R"(
profiles = { a = ["ta"], b = ["tb", "https://b.example", "/b.pem", "ignored", 7] }
user = []
telemetry = [true]
worktree = [true, "xdg", false, 3, [true, ["d"], ["p"]]]
)");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->profiles.at("a").token, "ta");
  EXPECT_EQ(s->profiles.at("a").server, default_server_url());
  EXPECT_EQ(s->profiles.at("b").tls_ca_file, "/b.pem");
  EXPECT_EQ(s->telemetry.enabled, true);
  EXPECT_EQ(s->telemetry.endpoint, default_trace_endpoint());
  EXPECT_EQ(s->worktree.cache_count, 3u);
  EXPECT_EQ(s->worktree.cow_cache.skip_patterns, std::vector<std::string>{"p"});
}

// Any one of these voids the whole document.
TEST(ParseSettings, RefusesInvalidDocuments) {
  // A worktree table that is present must be complete, unlike a missing one, which takes defaults
  // throughout. The worktree cases therefore spell out all the other keys, so that only the
  // intended defect can cause the refusal. When a new required key is added, it has to go into
  // each of them, or they would fail for the wrong reason and still pass the test.
  const char* const cases[] = {
      "token = ",                                       // syntax
      "token = \"a\"\ntoken = \"b\"",                   // key written twice
      "tokn = \"x\"",                                   // unknown key
      "[profiles.a]\ntokn = \"x\"",                     // unknown key in a profile
      "[user]\nnick = \"x\"",                           // ... in user
      "[telemetry]\nenable = true",                     // ... in telemetry
      "token = 5",                                      // wrong type
      "server = true",
      "[telemetry]\nenabled = \"yes\"",
      "profiles = []",                                  // a map must be a table
      "profiles = { a = [] }",                          // profile array without token
      "profiles = { a = 5 }",
      "[worktree]\nenabled = true\nlocation = \"git\"\nauto_cleanup = true\n"
      "[worktree.cow_cache]\nenabled = false\ndirectories = []\nskip_patterns = []",  // no cache_count
      "[worktree]\nenabled = true\nlocation = \"git\"\nauto_cleanup = true\ncache_count = 1\n"
      "[worktree.cow_cache]\nenabled = false\ndirectories = []",  // no skip_patterns
      "[worktree]\nenabled = true\nlocation = \"git\"\nauto_cleanup = true\ncache_count = 1\n"
      "cow_cache = [false, []]",                        // short cow_cache array
      "worktree = [true, \"git\", true, 1]",            // short worktree array
      "[worktree]\nenabled = true\nlocation = \"Git\"\nauto_cleanup = true\ncache_count = 1\n"
      "cow_cache = [false, [], []]",                    // location is exact
      "[worktree]\nenabled = true\nlocation = \"git\"\nauto_cleanup = true\ncache_count = -1\n"
      "cow_cache = [false, [], []]",
      "[worktree]\nenabled = true\nlocation = \"git\"\nauto_cleanup = true\n"
      "cache_count = 4294967296\ncow_cache = [false, [], []]",
      "[worktree]\nenabled = true\nlocation = \"git\"\nauto_cleanup = true\ncache_count = 5.0\n"
      "cow_cache = [false, [], []]",
      "[worktree]\nenabled = true\nlocation = \"git\"\nauto_cleanup = true\ncache_count = 1\n"
      "cow_cache = [false, [\"a\", 1], []]",
      "[worktree]\nenabled = true\nlocation = \"git\"\nauto_cleanup = true\ncache_count = 1\n"
      "extra = 1\ncow_cache = [false, [], []]",
  };
  // The document itself is printed on a mismatch, since the cases carry no names.
  for (const char* doc : cases) EXPECT_FALSE(parse_settings(doc)) << doc;
}

// Unknown keys and sections are accepted here, though parse_settings would refuse them. A wrong
// type for a known key still fails, and so does broken syntax anywhere in the text.
TEST(ParseMachineConfig, IgnoresOtherKeysButChecksItsOwn) {
  auto m = parse_machine_config("token = \"t\"\nfuture_key = 1\n[section]\nx = 2");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->token, "t");
  // No default URL is filled in, so the caller can see that the document did not name a server.
  EXPECT_EQ(m->server, std::nullopt);
  EXPECT_FALSE(parse_machine_config("token = 5"));
  EXPECT_FALSE(parse_machine_config("server = "));
}

TEST(ResolveProfile, SelectionRules) {
  struct Case {
    const char* name;
    const char* document;
    ResolvedProfile want;
  };
  const std::string def = default_server_url();
  // Expected values are listed as name, server, token, CA file. Once the selected profile exists,
  // only the CA file falls back to the top level: profile w with just a server ends up without a
  // token, even though the top level has "t". If the selected profile does not exist, the
  // top-level values are used but the requested name is kept, as with "nope". Present but empty
  // differs by field: an empty top-level server means the default URL, an empty profile token
  // stays empty.
  const Case cases[] = {
      {"no profiles: top level", "token = \"t\"\nserver = \"https://s\"\ntls_ca_file = \"/c\"",
       {"default", "https://s", "t", "/c"}},
      {"top-level empty server: default URL", "server = \"\"", {"default", def, {}, {}}},
      {"the profile named default is implicit",
       "token = \"t\"\n[profiles.default]\ntoken = \"d\"", {"default", def, "d", {}}},
      {"selected profile: no token fallback, CA fallback",
       "token = \"t\"\nserver = \"https://s\"\ntls_ca_file = \"/c\"\ndefault_profile = \"w\"\n"
       "[profiles.w]\nserver = \"https://w\"",
       {"w", "https://w", {}, "/c"}},
      {"selected profile without server: default URL, not the top-level one",
       "server = \"https://s\"\ndefault_profile = \"w\"\n[profiles.w]\ntoken = \"wt\"\n"
       "tls_ca_file = \"/w\"",
       {"w", def, "wt", "/w"}},
      {"selected profile missing: top level",
       "token = \"t\"\ndefault_profile = \"nope\"\n[profiles.w]\ntoken = \"wt\"",
       {"nope", def, "t", {}}},
      {"names are case-sensitive", "token = \"t\"\ndefault_profile = \"W\"\n[profiles.w]\ntoken = \"wt\"",
       {"W", def, "t", {}}},
      {"an empty name is a name", "default_profile = \"\"\n[profiles.\"\"]\ntoken = \"e\"",
       {"", def, "e", {}}},
      {"a profile's empty token is a token", "token = \"t\"\n[profiles.default]\ntoken = \"\"",
       {"default", def, "", {}}},
  };
  for (const auto& c : cases) {
    auto s = parse_settings(c.document);
    // A document that fails to parse ends the whole test here, because the next line dereferences
    // the result.
    ASSERT_TRUE(s) << c.name << ": " << s.error();
    ResolvedProfile r = resolve_profile(*s);
    EXPECT_EQ(r.name, c.want.name) << c.name;
    EXPECT_EQ(r.server, c.want.server) << c.name;
    EXPECT_EQ(r.token, c.want.token) << c.name;
    EXPECT_EQ(r.tls_ca_file, c.want.tls_ca_file) << c.name;
  }
}

TEST(UserConfigPath, Locations) {
  struct Case {
    std::optional<std::string> xdg, home, passwd;
    std::optional<std::string> want;
  };
  // The order is XDG directory, HOME, then the passwd home. An XDG value counts only if it is an
  // absolute path, and an empty HOME is skipped like an unset one. The home directories gain
  // .config before ze/config.toml, the XDG directory does not. With "x" and no home at all,
  // nothing usable remains and there is no path.
  const Case cases[] = {
      {"/x", "/h", "/p", "/x/ze/config.toml"},
      {"relative", "/h", "/p", "/h/.config/ze/config.toml"},
      {"", "/h", "/p", "/h/.config/ze/config.toml"},
      {{}, "/h", {}, "/h/.config/ze/config.toml"},
      {{}, "", "/p", "/p/.config/ze/config.toml"},
      {{}, {}, "/p", "/p/.config/ze/config.toml"},
      {{}, {}, "", {}},
      {"x", {}, {}, {}},
  };
  for (const auto& c : cases) {
    Environment env;
    env.xdg_config_home = c.xdg;
    env.home = c.home;
    env.passwd_home = c.passwd;
    auto p = user_config_path(env);
    EXPECT_EQ(p ? std::optional<std::string>(p->string()) : std::nullopt, c.want)
        << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

// The worktree variables: accepted spellings, and the exact warnings.
TEST(LoadUserSettings, WorktreeVariables) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // The warning texts are compared in full, so rewording one in the loader means changing it here
  // too.
  const std::string kBool = "invalid boolean value (expected 1/0, true/false, yes/no), ignoring";
  const std::string kLocation = "invalid ZE_WORKTREE_LOCATION (expected 'git' or 'xdg'), ignoring";
  const std::string kCount = "invalid ZE_WORKTREE_CACHE_COUNT (expected integer), ignoring";
  struct Case {
    // A pointer to member names the variable under test, which lets one table and one loop cover
    // fields that differ only in which part of Environment they set.
    std::optional<std::string> Environment::*var;
    std::string value;
    std::function<bool(const Worktree&)> check;
    std::vector<ConfigWarning> warnings;
  };
  // Each row holds the variable, its raw value, a check on the result and the exact warnings.
  // Booleans and locations match in any letter case, and a rejected boolean is quoted in lower
  // case: TRUEISH is reported as trueish. Counts may have a plus sign or leading zeros, so "+7"
  // and "007" both give 7, while a space, a lone plus, a minus sign or 4294967296 is rejected. A
  // rejected value, the empty one included, leaves the default in place, such as 5 for the count.
  const Case cases[] = {
      {&Environment::ze_worktree, "ON", [](auto& w) { return w.enabled; }, {}},
      {&Environment::ze_worktree, "Yes", [](auto& w) { return w.enabled; }, {}},
      {&Environment::ze_worktree, "1", [](auto& w) { return w.enabled; }, {}},
      {&Environment::ze_worktree, "", [](auto& w) { return !w.enabled; },
       {{kBool, Fields{{"var", "ZE_WORKTREE"}, {"value", ""}}}}},
      {&Environment::ze_worktree, "2", [](auto& w) { return !w.enabled; },
       {{kBool, Fields{{"var", "ZE_WORKTREE"}, {"value", "2"}}}}},
      {&Environment::ze_worktree, "TRUEISH", [](auto& w) { return !w.enabled; },
       {{kBool, Fields{{"var", "ZE_WORKTREE"}, {"value", "trueish"}}}}},
      {&Environment::ze_worktree_auto_cleanup, "off", [](auto& w) { return !w.auto_cleanup; }, {}},
      {&Environment::ze_worktree_auto_cleanup, "nah", [](auto& w) { return w.auto_cleanup; },
       {{kBool, Fields{{"var", "ZE_WORKTREE_AUTO_CLEANUP"}, {"value", "nah"}}}}},
      {&Environment::ze_worktree_cow, "True", [](auto& w) { return w.cow_cache.enabled; }, {}},
      {&Environment::ze_worktree_location, "XDG",
       [](auto& w) { return w.location == WorktreeLocation::xdg; }, {}},
      {&Environment::ze_worktree_location, "svn",
       [](auto& w) { return w.location == WorktreeLocation::git; },
       {{kLocation, Fields{{"value", "svn"}}}}},
      {&Environment::ze_worktree_location, "",
       [](auto& w) { return w.location == WorktreeLocation::git; },
       {{kLocation, Fields{{"value", ""}}}}},
      {&Environment::ze_worktree_cache_count, "+7", [](auto& w) { return w.cache_count == 7; }, {}},
      {&Environment::ze_worktree_cache_count, "007", [](auto& w) { return w.cache_count == 7; }, {}},
      {&Environment::ze_worktree_cache_count, "4294967295",
       [](auto& w) { return w.cache_count == 4294967295u; }, {}},
      {&Environment::ze_worktree_cache_count, "-1", [](auto& w) { return w.cache_count == 5; },
       {{kCount, Fields{{"value", "-1"}}}}},
      {&Environment::ze_worktree_cache_count, " 7", [](auto& w) { return w.cache_count == 5; },
       {{kCount, Fields{{"value", " 7"}}}}},
      {&Environment::ze_worktree_cache_count, "4294967296",
       [](auto& w) { return w.cache_count == 5; }, {{kCount, Fields{{"value", "4294967296"}}}}},
      {&Environment::ze_worktree_cache_count, "+", [](auto& w) { return w.cache_count == 5; },
       {{kCount, Fields{{"value", "+"}}}}},
      {&Environment::ze_worktree_cache_count, "", [](auto& w) { return w.cache_count == 5; },
       {{kCount, Fields{{"value", ""}}}}},
  };
  test::TempDir dir;  // no user file: defaults, and the variables still apply
  for (const auto& c : cases) {
    // A new environment for each row keeps the variable set by one case from leaking into the
    // next.
    Environment env = dir.environment();
    env.*c.var = c.value;
    std::vector<ConfigWarning> warnings;
    auto s = load_user_settings(env, warnings);
    ASSERT_TRUE(s);
    EXPECT_TRUE(c.check(s->worktree)) << c.value;
    // Whole lists are compared, so rows with an empty list also prove that an accepted spelling
    // stays silent.
    EXPECT_EQ(warnings, c.warnings) << c.value;
  }
}

TEST(LoadUserSettings, BadVariableKeepsTheFileValueAndWarningsKeepTheirOrder) {
  test::TempDir dir;
  // enabled, xdg and 9 all differ from the defaults of false, git and 5. If a bad variable reset
  // its setting to the default instead of keeping the file's value, the checks below would notice.
  dir.write(dir.user_file(),
            "[worktree]\nenabled = true\nlocation = \"xdg\"\nauto_cleanup = true\n"
            "cache_count = 9\ncow_cache = [false, [], []]");
  Environment env = dir.environment();
  env.ze_worktree = "maybe";
  env.ze_worktree_location = "hg";
  env.ze_worktree_cache_count = "x";
  env.ze_worktree_cow = "?";
  std::vector<ConfigWarning> warnings;
  auto s = load_user_settings(env, warnings);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->worktree.enabled);
  EXPECT_EQ(s->worktree.location, WorktreeLocation::xdg);
  EXPECT_EQ(s->worktree.cache_count, 9u);
  // Four variables are bad, and the warnings follow a fixed order: worktree, location, cache
  // count, cow. The assignments above put cow last as well, but the order comes from the loader,
  // since plain fields do not record when they were set.
  ASSERT_EQ(warnings.size(), 4u);
  // text() joins the message and its fields as name=value, separated by spaces. Boolean warnings
  // carry a var field first because they share one message; the other two name the variable in the
  // message itself.
  EXPECT_EQ(warnings[0].text(),
            "invalid boolean value (expected 1/0, true/false, yes/no), ignoring var=ZE_WORKTREE "
            "value=maybe");
  EXPECT_EQ(warnings[1].text(),
            "invalid ZE_WORKTREE_LOCATION (expected 'git' or 'xdg'), ignoring value=hg");
  EXPECT_EQ(warnings[2].text(), "invalid ZE_WORKTREE_CACHE_COUNT (expected integer), ignoring value=x");
  EXPECT_EQ(warnings[3].fields[0].second, "ZE_WORKTREE_COW");
}

// A user file that cannot be used stops loading before the variables are
// looked at: no settings, no warnings.
TEST(LoadUserSettings, UnusableFiles) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const test::TempDir&, Environment&)> setup;
    ConfigError::Kind kind;
  };
  const Case cases[] = {
      {"no configuration directory",
       [](const test::TempDir&, Environment& env) {
         // All three sources have to go, because any absolute XDG path or non-empty home would
         // still lead to a location.
         env.xdg_config_home.reset();
         env.home.reset();
         env.passwd_home.reset();
       },
       ConfigError::Kind::no_config_dir},
      {"the file is a directory",
       [](const test::TempDir& d, Environment&) {
         // Puts a directory where the file should be, so the path exists but cannot be read as a
         // document. That must be an error, not the same as having no user file, which loads
         // defaults.
         std::filesystem::create_directories(d.user_file());
       },
       ConfigError::Kind::unreadable},
      {"invalid UTF-8",
       [](const test::TempDir& d, Environment&) { d.write(d.user_file(), "token = \"\xFF\"\n"); },
       ConfigError::Kind::invalid},
      {"a misspelt key",
       [](const test::TempDir& d, Environment&) {
         // The valid token does not survive: a misspelt key deep inside one profile rejects the
         // whole file.
         d.write(d.user_file(), "token = \"t\"\n[profiles.a]\nserverr = \"x\"\n");
       },
       ConfigError::Kind::invalid},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // The cases share one temporary directory, so the xdg tree is removed before each. Otherwise
    // the directory made by the second case could get in the way of the file the next one writes.
    std::filesystem::remove_all(dir.path() / "xdg", ec);
    Environment env = dir.environment();
    // This value would produce a warning if the loader got as far as the variables. The empty list
    // checked at the end therefore shows that it stopped at the file.
    env.ze_worktree = "bogus";
    // Runs after the environment is built, because the first case has to clear fields that
    // environment() may have filled.
    c.setup(dir, env);
    std::vector<ConfigWarning> warnings;
    auto s = load_user_settings(env, warnings);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().kind, c.kind) << c.name << ": " << s.error().detail;
    EXPECT_TRUE(warnings.empty()) << c.name;
  }
}

TEST(LoadUserSettings, ConnectionVariablesReplaceTopLevelKeys) {
  test::TempDir dir;
  // The file sets all three keys, so each result below shows which side won: the variable for the
  // token and CA file, the file for the server.
  dir.write(dir.user_file(), "token = \"file\"\nserver = \"https://file\"\ntls_ca_file = \"/f\"");
  Environment env = dir.environment();
  env.ze_token = "env";
  env.ze_server = "";  // empty: not an override
  env.ze_tls_ca_file = "/e";
  std::vector<ConfigWarning> warnings;
  auto s = load_user_settings(env, warnings);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->token, "env");
  EXPECT_EQ(s->server, "https://file");
  EXPECT_EQ(s->tls_ca_file, "/e");
}

}  // namespace
}  // namespace ze::config
