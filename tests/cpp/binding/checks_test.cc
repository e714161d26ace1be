/*
 * Pins down how the binding vets call arguments: the text of an id, the choice of a region and the
 * id filter of an observability query. Literal inputs go in, and either the normalized value or
 * the error's kind and full message is compared, so a reworded message fails here. Accepted
 * queries are also encoded, and nested_slots() reads back how many slots the filter and the window
 * take up. The tests share no changing state and can run in any order.
 */
#include "binding/checks.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/codec.h"

namespace ze::binding {
namespace {

// The normal form: lower case, hyphens, no wrapping.
constexpr const char* kId = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

TEST(ParseIdArg, AcceptsTheFormsIdsAreWrittenIn) {
  // Spellings of one and the same id. Letter case, missing hyphens, braces and the URN prefix must
  // all vanish in hyphenated().
  const char* forms[] = {
      "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",
      "0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B",
      "0190a1b2c3d47e5f8a9b0c1d2e3f4a5b",
      "{0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b}",
      "urn:uuid:0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",
  };
  for (const char* form : forms) {
    auto id = parse_id_arg("machine id", form);
    // Ends the test before the empty result is dereferenced; the streamed form tells which
    // spelling failed.
    ASSERT_TRUE(id) << form;
    EXPECT_EQ(id->hyphenated(), kId) << form;
  }
}

TEST(ParseIdArg, RefusesWithTheLabelAndTheQuotedValue) {
  struct Case {
    const char* value;
    const char* message;
  };
  // Near misses count most here: a leading space is not trimmed, one wrong separator in an
  // otherwise good id is refused, and an opening brace needs its own closing brace. The message
  // quotes the value with escapes, so a quote and a line break in the input stay visible on one
  // line.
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
  // The argument wins even though the environment value is a valid region too.
  EXPECT_EQ(*region_or_default("eu-central-2", "us-east-1"), "eu-central-2");
  EXPECT_EQ(*region_or_default(std::nullopt, "  us-east-1\t"), "us-east-1");
  // Trimming covers Unicode white space, here a no-break space and an ideographic space, and not
  // just ASCII.
  EXPECT_EQ(*region_or_default(std::nullopt, "\u00a0us-east-1\u3000"), "us-east-1");
  // An environment value that is blank after trimming counts as unset, so the default applies.
  EXPECT_EQ(*region_or_default(std::nullopt, "   "), "us-west-1");
  EXPECT_EQ(*region_or_default(std::nullopt, std::nullopt), "us-west-1");
}

TEST(RegionOrDefault, RefusesWhatIsNoSlugAsAFoldedInvalidRequest) {
  struct Case {
    std::optional<std::string> region;
    std::optional<std::string> env;
    const char* message;
  };
  // An empty argument is refused and does not fall through to the default, unlike a blank
  // environment value. The environment value is trimmed before the check, so " -bad " is quoted as
  // "-bad".
  const Case cases[] = {
      {"", std::nullopt,
       "invalid request: \"\" is not a region slug; list the ones this account can reach "
       "with `regions` [InvalidRequest]"},
      {"US-West-1", std::nullopt,
       "invalid request: \"US-West-1\" is not a region slug; list the ones this account can "
       "reach with `regions` [InvalidRequest]"},
      // The argument is taken unchanged: no trimming.
      {" us-west-1", std::nullopt,
       "invalid request: \" us-west-1\" is not a region slug; list the ones this account can "
       "reach with `regions` [InvalidRequest]"},
      {std::nullopt, " -bad ",
       "invalid request: \"-bad\" is not a region slug; list the ones this account can reach "
       "with `regions` [InvalidRequest]"},
  };
  for (const Case& c : cases) {
    auto r = region_or_default(c.region, c.env);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind, core::ZeErrorKind::invalid_argument);
    EXPECT_EQ(r.error().message, c.message);
  }
}

// The slot count of the nested message in `slot` of an encoded query.
std::uint32_t nested_slots(const codec::Buffer& body, std::uint32_t slot) {
  auto outer = codec::open_struct_view(body);
  EXPECT_TRUE(outer);
  auto field = codec::field_slice(*outer, slot);
  // Two checks in one: the read succeeded, and the slot is present in the message.
  EXPECT_TRUE(field && *field);
  auto inner = codec::open_struct_view(**field);
  EXPECT_TRUE(inner);
  return inner->slot_count;
}

TEST(ObservabilityFilter, KeepsTheFirstGivenIdAndCarriesTheRest) {
  using Id = std::optional<std::string>;
  using Ms = std::optional<std::int64_t>;
  // The expected slot counts show that an encoded message ends at its last present field. An
  // operation id sits in slot 2, so the filter has 3 slots with the first two empty; a window with
  // only `until` has 2, with only `since` 1, and with neither 0. An empty string is still a
  // present field and counts.
  struct Case {
    const char* name;
    Id trace, request, operation;
    Ms since, until;
    rpc::TraceFilter filter;
    std::uint32_t filter_slots;
    std::uint32_t window_slots;
  };
  const Id none;
  const Case cases[] = {
      {"all three: the trace id", "t", "r", "o", {}, {}, {"t", none, none}, 1, 0},
      {"request and operation: the request id", none, "r", "o", 5, {}, {none, "r", none}, 2, 1},
      {"operation alone", none, none, "o", {}, 9, {none, none, "o"}, 3, 2},
      {"an empty trace id is given", "", "r", none, 5, 9, {"", none, none}, 1, 2},
      {"an empty operation id is sent", none, none, "", {}, {}, {none, none, ""}, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto query = check_observability_filter(c.trace, c.request, c.operation, c.since, c.until, 100);
    ASSERT_TRUE(query);
    EXPECT_EQ(query->filter, c.filter);
    EXPECT_EQ(query->window, (rpc::TimeWindow{c.since, c.until}));
    EXPECT_EQ(query->limit, 100u);
    rpc::ops::observability::query_logs::Request request;
    // Copies just the common query fields into the base part of the request.
    static_cast<rpc::QueryFields&>(request) = *query;
    codec::Buffer body;
    ASSERT_TRUE(codec::ValueCodec<decltype(request)>::encode(body, request));
    // Slot 0 of the request is the filter, slot 1 the window.
    EXPECT_EQ(nested_slots(body, 0), c.filter_slots);
    EXPECT_EQ(nested_slots(body, 1), c.window_slots);
  }
}

TEST(ObservabilityFilter, RefusesAQueryWithoutAnId) {
  // A full time window and a limit do not make up for the missing id.
  auto query = check_observability_filter(std::nullopt, std::nullopt, std::nullopt, 1, 2, 7);
  ASSERT_FALSE(query);
  EXPECT_EQ(query.error().kind, core::ZeErrorKind::invalid_argument);
  EXPECT_EQ(query.error().message,
            "pass one of trace_id, request_id or operation_id: an unfiltered query returns whatever the default "
            "window holds");
}

}  // namespace
}  // namespace ze::binding
