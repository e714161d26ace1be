/*
 * Checks how an image reference is split into registry, repository and a tag or digest, and which
 * references are accepted. Splitting and judging are separate steps: the parser returns parts even
 * for malformed input, and a second function then tests those parts. The parts are views into the
 * input, so the input string must outlive the parsed result.
 */
#include "rpc_types/image_reference.h"

#include <gtest/gtest.h>

#include <string>

namespace ze::rpc {
namespace {

constexpr auto kTag = ImageReference::Kind::tag;
constexpr auto kDigest = ImageReference::Kind::digest;

// The input is an owned string that lives as long as the table, which keeps the parsed views valid
// during a row's checks.
struct Case {
  std::string input;
  std::optional<std::string_view> registry;
  std::string_view repository;
  ImageReference::Kind kind;
  std::string_view reference;
  bool accepted;
};

TEST(ImageReference, SplitsAndTestsTheCaseTable) {
  // The part before the first slash is a registry only if it has a dot or a colon or is exactly
  // `localhost`; so `a:1/b` has one and `a/b` has none. The tag is sought after the registry,
  // which keeps the port in `a:1/b:c` apart from tag `c`. A missing tag becomes `latest`, but `a:`
  // gives an empty tag and is refused. A digest starts at the last `@`, and a tag before it stays
  // in the repository, as in `a:t@d`.
  const Case cases[] = {
      {"ze/base:latest", std::nullopt, "ze/base", kTag, "latest", true},
      {"app", std::nullopt, "app", kTag, "latest", true},
      {"a/b:c", std::nullopt, "a/b", kTag, "c", true},
      {"a.b/c", "a.b", "c", kTag, "latest", true},
      {"a:1/b", "a:1", "b", kTag, "latest", true},
      {"a:1/b:c", "a:1", "b", kTag, "c", true},
      {"localhost/b", "localhost", "b", kTag, "latest", true},
      {"localhostx/b", std::nullopt, "localhostx/b", kTag, "latest", true},
      {"a/b/c", std::nullopt, "a/b/c", kTag, "latest", true},
      {"/a", std::nullopt, "/a", kTag, "latest", true},
      {"a:", std::nullopt, "a", kTag, "", false},
      {":t", std::nullopt, "", kTag, "t", false},
      {"a.b/", "a.b", "", kTag, "latest", false},
      {"", std::nullopt, "", kTag, "latest", false},
      {"a b", std::nullopt, "a b", kTag, "latest", false},
      {"a b.c/d", "a b.c", "d", kTag, "latest", true},  // the registry is not tested
      // Digests.
      {"a@d", std::nullopt, "a", kDigest, "d", true},
      {"a:t@d", std::nullopt, "a:t", kDigest, "d", true},
      {"a@b@d", std::nullopt, "a@b", kDigest, "d", true},
      {"a@", std::nullopt, "a", kDigest, "", false},
      {"x.y/a@d", "x.y", "a", kDigest, "d", true},
      // Whitespace: tab, line feed, form feed and carriage return count;
      // vertical tab does not.
      {"a:t\tx", std::nullopt, "a", kTag, "t\tx", false},
      {"a\n", std::nullopt, "a\n", kTag, "latest", false},
      {"a\f:t", std::nullopt, "a\f", kTag, "t", false},
      {"a@d\r", std::nullopt, "a", kDigest, "d\r", false},
      {"a\v:t", std::nullopt, "a\v", kTag, "t", true},
  };
  for (const auto& c : cases) {
    const ImageReference parsed = parse_image_reference(c.input);
    EXPECT_EQ(parsed.registry, c.registry) << c.input;
    EXPECT_EQ(parsed.repository, c.repository) << c.input;
    EXPECT_EQ(parsed.kind, c.kind) << c.input;
    EXPECT_EQ(parsed.reference, c.reference) << c.input;
    EXPECT_EQ(is_supported_image_reference(parsed), c.accepted) << c.input;
  }
}

// Compares addresses, because equal text alone would not reveal a copy.
TEST(ImageReference, PartsAreViewsIntoTheInput) {
  const std::string text = "registry.example.com:5000/team/app:v2";
  const ImageReference parsed = parse_image_reference(text);
  EXPECT_EQ(parsed.registry->data(), text.data());
  EXPECT_EQ(parsed.repository, "team/app");
  // The registry with its port is 25 characters and the slash is one more, so the repository
  // starts at offset 26.
  EXPECT_EQ(parsed.repository.data(), text.data() + 26);
  EXPECT_EQ(parsed.reference, "v2");
}

}  // namespace
}  // namespace ze::rpc
