// Constructing a client: malformed worktree variables are reported as
// warnings of the configuration's environment, on every construction.
#include "sdk_core/client.h"

#include <gtest/gtest.h>

#include "config/temp_dir.h"
#include "tracing/tracing.h"

namespace ze::core {
namespace {

using tracing::Level;

// The same text serves two variables, so the event tells them apart by its var field; the location
// and cache count texts name their variable themselves.
constexpr const char* kBoolean = "invalid boolean value (expected 1/0, true/false, yes/no), ignoring";
constexpr const char* kLocation = "invalid ZE_WORKTREE_LOCATION (expected 'git' or 'xdg'), ignoring";
constexpr const char* kCacheCount = "invalid ZE_WORKTREE_CACHE_COUNT (expected integer), ignoring";

// Flattens an event into one line: level, target, message, then the fields in the order they were
// recorded. A field var with value 2 becomes " var=ZE_WORKTREE value=2" at the end, so a changed
// field order fails the comparison as well.
std::string text_of(const tracing::Event& e) {
  std::string out = std::string(tracing::to_string(e.level)) + " " + e.target + ": " + e.message;
  for (const auto& f : e.fields) out += " " + f.name + "=" + f.value;
  return out;
}

// Filters by target, so that events which other parts emit during a construction do not disturb
// the exact comparison.
std::vector<std::string> config_events(const tracing::CapturingSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.events()) {
    if (e.target == "ze_config::env") out.push_back(text_of(e));
  }
  return out;
}

TEST(NewClient, WarnsAboutMalformedWorktreeVariablesOnEveryConstruction) {
  config::test::TempDir dir;
  config::Environment env = dir.environment();
  env.ze_worktree = "2";
  // Reported as "svn" below: the warning shows the lower-cased value, not the spelling given.
  env.ze_worktree_location = "SVN";
  env.ze_worktree_auto_cleanup = "ON";  // fine: no warning
  // The leading space alone makes this malformed, and the warning keeps it: "value= 7".
  env.ze_worktree_cache_count = " 7";
  env.ze_worktree_cow = "";
  auto sink = std::make_shared<tracing::CapturingSink>();
  // Has to be in place before the first construction, whose warnings it collects.
  tracing::ScopedSink scoped(sink);

  const std::string warn = std::string(tracing::to_string(Level::warn)) + " ze_config::env: ";
  // Compared as a whole vector, so the order of the warnings counts too.
  const std::vector<std::string> once = {
      warn + kBoolean + " var=ZE_WORKTREE value=2",
      warn + kLocation + " value=svn",
      warn + kCacheCount + " value= 7",
      warn + kBoolean + " var=ZE_WORKTREE_COW value=",
  };
  ASSERT_TRUE(new_client(env, "t", "https://h.example/"));
  EXPECT_EQ(config_events(*sink), once);
  ASSERT_TRUE(new_client(env, "t", "https://h.example/"));
  // The sink still holds the first four events, so a second full set makes eight; warnings given
  // once per process would leave it at four.
  EXPECT_EQ(config_events(*sink).size(), 2 * once.size());

  // Well-formed values say nothing.
  auto quiet = std::make_shared<tracing::CapturingSink>();
  // The last check reads this sink alone, so the eight earlier warnings do not count.
  tracing::ScopedSink scoped_quiet(quiet);
  env.ze_worktree = "off";
  env.ze_worktree_location = "XDG";
  // A leading plus sign is accepted where a leading space was not.
  env.ze_worktree_cache_count = "+7";
  env.ze_worktree_cow = "1";
  ASSERT_TRUE(new_client(env, "t", "https://h.example/"));
  EXPECT_TRUE(config_events(*quiet).empty());
}

}  // namespace
}  // namespace ze::core
