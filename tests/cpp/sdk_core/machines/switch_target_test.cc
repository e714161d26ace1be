// Which installable a switch builds for a configuration and a machine name,
// and the targets refused because they would name no configuration.
#include <gtest/gtest.h>

#include "sdk_core/machines/flake_ref.h"

namespace ze::core::machines {
namespace {

// Appended to a bare configuration name only; a fragment that is already a full attribute path is
// passed on without it.
constexpr const char* kTop = ".config.system.build.toplevel";
// Shows up only in the refusals for a machine without a usable name, which identify the machine by
// this id.
constexpr const char* kId = "0190f5c4-7c2b-7d3e-8a11-0123456789ab";

// Builds the expected installable: "." and "web" give
// ".#nixosConfigurations.web.config.system.build.toplevel".
std::string top(std::string flake, std::string name) {
  return flake + "#nixosConfigurations." + name + kTop;
}

// A given configuration wins over the machine name, which is used only when the configuration is
// absent. A bare name is looked up in the flake ".", while a reference is split at its "#" into
// flake and name.
TEST(SwitchTarget, InstallableByConfigurationAndName) {
  struct Row {
    std::optional<std::string> configuration;
    std::string machine_name;
    std::string installable;
  };
  const Row rows[] = {
      {std::nullopt, "web", top(".", "web")},
      {"web", "ignored", top(".", "web")},
      {".#web", "", top(".", "web")},
      {"github:owner/repo#web", "", top("github:owner/repo", "web")},
      {"./sub#db", "", top("./sub", "db")},
      {"my.flake#x", "", top("my.flake", "x")},
      {"flake:nixpkgs#x", "", top("flake:nixpkgs", "x")},
      // Create would read it as a template name; here it is a reference.
      {"ze/base:latest#web", "", top("ze/base:latest", "web")},
      // Full attribute paths and store paths pass whole.
      {".#nixosConfigurations.web.config.system.build.vm", "", ".#nixosConfigurations.web.config.system.build.vm"},
      {".#packages.x86_64-linux.config.system.build", "", ".#packages.x86_64-linux.config.system.build"},
      {"/nix/store/abc-system", "", "/nix/store/abc-system"},
      {"/nix/store/abc-system#", "", "/nix/store/abc-system#"},
      // A name with blanks inside is still a name.
      {"a b", "", top(".", "a b")},
  };
  for (const Row& row : rows) {
    auto got = switch_installable(row.configuration, row.machine_name, kId);
    // This has to be an ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(got) << row.configuration.value_or("<none>") << ": " << got.error().message;
    EXPECT_EQ(*got, row.installable) << row.configuration.value_or("<none>");
  }
}

// An empty or blank configuration is refused even though the machine name "web" is at hand: only
// an absent one falls back to the name.
TEST(SwitchTarget, RefusesTargetsThatNameNoConfiguration) {
  // The refusals of a configuration share this ending, after the text quoted as it was given. A
  // tab is shown escaped as \t, while the ideographic space U+3000 counts as blank yet is printed
  // as it is.
  const std::string hint = " names no NixOS configuration; pass a name such as \"web\" or a flake reference "
                           "ending in \"#web\"";
  struct Row {
    std::optional<std::string> configuration;
    std::string machine_name;
    std::string message;
  };
  const Row rows[] = {
      {"", "web", "configuration \"\"" + hint},
      {" \t", "web", "configuration \" \\t\"" + hint},
      {".#", "web", "configuration \".#\"" + hint},
      {"github:owner/repo", "web", "configuration \"github:owner/repo\"" + hint},
      {"./infra", "web", "configuration \"./infra\"" + hint},
      {"github:owner/repo#\u3000", "web", "configuration \"github:owner/repo#\u3000\"" + hint},
      {std::nullopt, "", std::string("machine ") + kId + " has no name to choose its configuration by; pass configuration"},
      {std::nullopt, "  ", std::string("machine ") + kId + " has no name to choose its configuration by; pass configuration"},
  };
  for (const Row& row : rows) {
    auto got = switch_installable(row.configuration, row.machine_name, kId);
    // The value is streamed only when the assertion fails, which is exactly when the result holds
    // one.
    ASSERT_FALSE(got) << row.configuration.value_or("<none>") << " gave " << *got;
    EXPECT_EQ(got.error().kind, ZeErrorKind::invalid_argument);
    // The whole message is compared, so a change of wording in switch_installable has to be made
    // here too.
    EXPECT_EQ(got.error().message, row.message);
  }
}

// In these rows a text is a reference when it contains a dot, slash, colon or "#", and a bare word
// otherwise, blanks and the empty text included.
TEST(SwitchTarget, FlakeReferenceOrBareWord) {
  struct Row {
    const char* text;
    bool reference;
  };
  const Row rows[] = {{"web", false},       {"base", false},         {"", false},         {"a b", false},
                      {"flake:nixpkgs", true}, {"my.flake", true},    {"a/b", true},       {"x#", true},
                      {"#", true},          {"github:o/r", true},     {"path:/x", true},   {"ze/base:latest", true},
                      {".", true}};
  for (const Row& row : rows) EXPECT_EQ(parse_switch_target(row.text).has_value(), row.reference) << row.text;
  // Parsing accepts an empty fragment and keeps it as such; the refusal comes later, in
  // switch_installable, as the ".#" row above shows.
  EXPECT_EQ(parse_switch_target("x#"), (FlakeTarget{"x", ""}));
  // Create's own classification of the same texts differs.
  EXPECT_FALSE(is_flake_template("ze/base:latest"));
  EXPECT_FALSE(is_flake_template("my.flake"));
}

}  // namespace
}  // namespace ze::core::machines
