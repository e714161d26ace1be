#include "binding/checks.h"

#include <gtest/gtest.h>

#include <string>

namespace ze::binding {
namespace {

constexpr const char* kId = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

TEST(ParseIdArg, AcceptsTheFormsIdsAreWrittenIn) {
  const char* forms[] = {
      "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",
      "0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B",
      "0190a1b2c3d47e5f8a9b0c1d2e3f4a5b",
      "{0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b}",
      "urn:uuid:0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",
  };
  for (const char* form : forms) {
    auto id = parse_id_arg("machine id", form);
    ASSERT_TRUE(id) << form;
    EXPECT_EQ(id->hyphenated(), kId) << form;
  }
}

TEST(ParseIdArg, RefusesWithTheLabelAndTheQuotedValue) {
  struct Case {
    const char* value;
    const char* message;
  };
  const Case cases[] = {
      {"abc", "key id must be an id as returned by the API, got \"abc\""},
      {" 0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",
       "key id must be an id as returned by the API, got \" 0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b\""},
      {"say \"hi\"\n", "key id must be an id as returned by the API, got \"say \\\"hi\\\"\\n\""},
      {"", "key id must be an id as returned by the API, got \"\""},
      {"0190a1b2-c3d4-7e5f-8a9b+0c1d2e3f4a5b",
       "key id must be an id as returned by the API, got \"0190a1b2-c3d4-7e5f-8a9b+0c1d2e3f4a5b\""},
      {"{0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b]",
       "key id must be an id as returned by the API, got \"{0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b]\""},
  };
  for (const Case& c : cases) {
    auto id = parse_id_arg("key id", c.value);
    ASSERT_FALSE(id) << c.value;
    EXPECT_EQ(id.error().kind, core::ZeErrorKind::invalid_argument);
    EXPECT_EQ(id.error().message, c.message);
  }
}

TEST(RegionOrDefault, ArgumentThenEnvironmentThenDefault) {
  EXPECT_EQ(*region_or_default("eu-central-2", "us-east-1"), "eu-central-2");
  EXPECT_EQ(*region_or_default(std::nullopt, "  us-east-1\t"), "us-east-1");
  EXPECT_EQ(*region_or_default(std::nullopt, "\u00a0us-east-1\u3000"), "us-east-1");
  EXPECT_EQ(*region_or_default(std::nullopt, "   "), "us-west-1");
  EXPECT_EQ(*region_or_default(std::nullopt, std::nullopt), "us-west-1");
}

TEST(RegionOrDefault, RefusesWhatIsNoSlugAsAFoldedInvalidRequest) {
  struct Case {
    std::optional<std::string> region;
    std::optional<std::string> env;
    const char* message;
  };
  const Case cases[] = {
      {"", std::nullopt,
       "\"\" is not a region slug; list the ones this account can reach with `regions` "
       "[InvalidRequest]"},
      {"US-West-1", std::nullopt,
       "\"US-West-1\" is not a region slug; list the ones this account can reach with `regions` "
       "[InvalidRequest]"},
      // The argument is taken unchanged: no trimming.
      {" us-west-1", std::nullopt,
       "\" us-west-1\" is not a region slug; list the ones this account can reach with "
       "`regions` [InvalidRequest]"},
      {std::nullopt, " -bad ",
       "\"-bad\" is not a region slug; list the ones this account can reach with `regions` "
       "[InvalidRequest]"},
  };
  for (const Case& c : cases) {
    auto r = region_or_default(c.region, c.env);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind, core::ZeErrorKind::invalid_argument);
    EXPECT_EQ(r.error().message, c.message);
  }
}

}  // namespace
}  // namespace ze::binding
