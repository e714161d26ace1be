#include "sdk_core/client/metadata.h"

#include <gtest/gtest.h>

#include <regex>

namespace ze::core {
namespace {

std::vector<std::string> names(const rpc_transport::HeaderMap& headers) {
  std::vector<std::string> out;
  for (const auto& [name, value] : headers.entries()) out.push_back(name);
  return out;
}

TEST(Metadata, FreshIdsPerAttemptAndOneKeyPerCall) {
  rpc_transport::HeaderMap defaults;
  defaults.insert("Authorization", "Bearer t");
  const auto key = uuid::new_v7();
  const auto call = idempotency_headers(key);
  auto first = attempt_metadata(defaults, call);
  auto second = attempt_metadata(defaults, call);
  EXPECT_EQ(*first.get("idempotency-key"), key.hyphenated());
  EXPECT_EQ(*first.get("idempotency-key"), *second.get("idempotency-key"));
  EXPECT_NE(*first.get("x-request-id"), *second.get("x-request-id"));
  EXPECT_NE(*first.get("x-ze-operation-id"), *second.get("x-ze-operation-id"));
  EXPECT_TRUE(std::regex_match(*first.get("x-request-id"),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(std::regex_match(*first.get("x-ze-operation-id"), std::regex("rpc-[0-9a-f]{32}")));
  // Drawn together, the two ids of one attempt are still two ids.
  std::string request_hex = *first.get("x-request-id");
  std::erase(request_hex, '-');
  EXPECT_NE("rpc-" + request_hex, *first.get("x-ze-operation-id"));
  // Nothing but what the defaults, the call and the two ids give.
  EXPECT_EQ(names(first),
            (std::vector<std::string>{"authorization", "idempotency-key", "x-request-id", "x-ze-operation-id"}));
}

TEST(Metadata, ExistingValuesStay) {
  rpc_transport::HeaderMap call;
  call.append("x-request-id", "mine");
  call.append("x-ze-operation-id", "");  // present but unusable: left alone
  auto metadata = attempt_metadata({}, call);
  EXPECT_EQ(*metadata.get("x-request-id"), "mine");
  EXPECT_EQ(*metadata.get("x-ze-operation-id"), "");
  EXPECT_EQ(metadata.entries().size(), 2u);
}

TEST(Metadata, AmbientTraceSuppliesIdsButWritesNoContextHeader) {
  const tracing::Span caller("caller", "t", tracing::Level::info, {});
  ASSERT_TRUE(caller.context().valid());
  const std::string trace_id = caller.context().trace_id_hex();
  struct Case {
    const char* name;
    AmbientTrace ambient;
    std::optional<std::string> request_id;    // nullopt: absent; "uuid": a generated one
    std::optional<std::string> operation_id;  // "rpc": a generated one
  } cases[] = {
      {"a valid span alone gives its trace id", {caller.context(), {}, {}}, "uuid", trace_id},
      {"baggage wins over the span", {caller.context(), "req-1", "op-1"}, "req-1", "op-1"},
      {"empty baggage falls through", {{}, "", ""}, "uuid", "rpc"},
      // Not a valid header value: dropped, and not replaced by a generated id.
      {"baggage with a line break", {{}, "a\nb", "c\rd"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto metadata = attempt_metadata({}, {}, c.ambient);
    const std::string* request_id = metadata.get("x-request-id");
    const std::string* operation_id = metadata.get("x-ze-operation-id");
    if (!c.request_id) {
      EXPECT_EQ(request_id, nullptr) << c.name;
    } else if (*c.request_id == "uuid") {
      ASSERT_NE(request_id, nullptr) << c.name;
      EXPECT_EQ(request_id->size(), 36u) << c.name;
    } else {
      ASSERT_NE(request_id, nullptr) << c.name;
      EXPECT_EQ(*request_id, *c.request_id) << c.name;
    }
    if (!c.operation_id) {
      EXPECT_EQ(operation_id, nullptr) << c.name;
    } else if (*c.operation_id == "rpc") {
      ASSERT_NE(operation_id, nullptr) << c.name;
      EXPECT_TRUE(std::regex_match(*operation_id, std::regex("rpc-[0-9a-f]{32}"))) << c.name;
    } else {
      ASSERT_NE(operation_id, nullptr) << c.name;
      EXPECT_EQ(*operation_id, *c.operation_id) << c.name;
    }
    for (const auto& name : names(metadata)) {
      EXPECT_TRUE(name == "x-request-id" || name == "x-ze-operation-id") << c.name << ": " << name;
    }
  }
}

// A made operation id is written without a check of its own: the prefix,
// the one part a caller chooses, still decides whether it is set at all.
TEST(Metadata, OperationIdPrefixIsCheckedAsTheWholeValueWouldBe) {
  const struct {
    std::string prefix;
    std::optional<std::string> pattern;  // nullopt: no header
  } cases[] = {
      {"rpc", "rpc-[0-9a-f]{32}"},
      {"Job 7", "Job 7-[0-9a-f]{32}"},
      {"", "-[0-9a-f]{32}"},
      {"a\nb", std::nullopt},
      {"\x7f", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.prefix));
    rpc_transport::HeaderMap metadata;
    ensure_operation_id(metadata, c.prefix);
    const std::string* id = metadata.get("x-ze-operation-id");
    if (!c.pattern) {
      EXPECT_TRUE(metadata.empty());
      continue;
    }
    ASSERT_NE(id, nullptr);
    EXPECT_TRUE(std::regex_match(*id, std::regex(*c.pattern))) << *id;
    EXPECT_TRUE(rpc_transport::headers_to_strings(metadata));
  }
}

TEST(Headers, CallHeadersReplaceDefaultsAndConversionChecksValues) {
  rpc_transport::HeaderMap defaults, call;
  defaults.append("A", "1");
  defaults.append("a", "2");
  defaults.append("C", "4");
  call.append("b", "5");
  call.append("a", "3");
  auto merged = rpc_transport::merge_request_headers(defaults, call);
  auto list = rpc_transport::headers_to_strings(merged);
  ASSERT_TRUE(list);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& h : *list) got.emplace_back(h.name, h.value);
  // "a" keeps its place with the call's value alone; the call's own names follow.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"a", "3"}, {"c", "4"}, {"b", "5"}}));

  // A name given twice gathers its values at its first place, distinct names
  // stay in order; the map handed over gives the same pairs as the one copied
  // from.
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const std::vector<std::pair<Pairs, Pairs>> cases{
      {{{"X-One", "1"}, {"two", "2"}, {"x-one", "3"}}, {{"x-one", "1"}, {"x-one", "3"}, {"two", "2"}}},
      {{{"one", "1"}, {"Two", "2"}}, {{"one", "1"}, {"two", "2"}}},
  };
  for (const auto& [entries, expected] : cases) {
    rpc_transport::HeaderMap h;
    for (const auto& [n, v] : entries) h.append(n, v);
    auto copied = rpc_transport::headers_to_strings(h);
    auto moved = rpc_transport::headers_to_strings(std::move(h));
    ASSERT_TRUE(copied && moved);
    Pairs pairs;
    for (const auto& header : *moved) pairs.emplace_back(header.name, header.value);
    EXPECT_EQ(pairs, expected);
    EXPECT_EQ(*moved, *copied);
  }

  for (std::string bad : {std::string("x\x7f"), std::string("line\nbreak"), std::string("\xc3\xa9")}) {
    rpc_transport::HeaderMap h;
    h.append("x-test", bad);
    auto converted = rpc_transport::headers_to_strings(h);
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().to_string(), "invalid HTTP header value for x-test: failed to convert header to a str");
    auto moved = rpc_transport::headers_to_strings(std::move(h));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().to_string(), converted.error().to_string());
  }
}

TEST(Headers, ValueBytesAtTheEdgesOfEachRuleAndNamesLowercased) {
  // A value is kept when it can be sent at all, and converted only when it
  // is visible ASCII; tab counts as both.
  struct Case {
    std::string value;
    bool sendable;
    bool visible_ascii;
  };
  const Case cases[] = {
      {"", true, true},          {"\t", true, true},         {" ~", true, true},
      {"\x1f", false, false},    {"\x7f", false, false},      {std::string(1, '\0'), false, false},
      {"\x80", true, false},     {"\xff", true, false},       {"ok\xc3\xa9", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rpc_transport::is_valid_header_value(c.value), c.sendable) << testing::PrintToString(c.value);
    rpc_transport::HeaderMap h;
    h.append("x-test", c.value);
    EXPECT_EQ(rpc_transport::headers_to_strings(h).has_value(), c.visible_ascii) << testing::PrintToString(c.value);
  }

  // Every byte value at every place of a value two words and a tail long:
  // values are read a word at a time, so a byte is judged the same whichever
  // word (or the tail) holds it, and whatever its neighbours are.
  for (std::size_t at = 0; at < 21; ++at) {
    for (int b = 0; b < 256; ++b) {
      std::string value(21, 'a');
      value[at] = static_cast<char>(b);
      const bool sendable = b == 0x09 || (b >= 0x20 && b != 0x7F);
      const bool visible_ascii = b == 0x09 || (b >= 0x20 && b <= 0x7E);
      ASSERT_EQ(rpc_transport::is_valid_header_value(value), sendable) << "byte " << b << " at " << at;
      rpc_transport::HeaderMap h;
      h.append("x-test", value);
      ASSERT_EQ(rpc_transport::headers_to_strings(h).has_value(), visible_ascii) << "byte " << b << " at " << at;
    }
  }

  // Uppercase ASCII anywhere in a name is lowered, also after a lowercase run.
  rpc_transport::HeaderMap names;
  for (const char* name : {"already-lower", "abC-D", "X-Y"}) names.append(name, "v");
  std::vector<std::string> got;
  for (const auto& entry : names.entries()) got.push_back(entry.name);
  EXPECT_EQ(got, (std::vector<std::string>{"already-lower", "abc-d", "x-y"}));
}

// An attempt's open message made from the client's encoded defaults and the
// headers after them has the bytes of the plain encode of attempt_metadata,
// and is made so whenever the call replaces no default.
TEST(Metadata, HeadersAfterEncodedDefaultsGiveTheMergedMessage) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const tracing::Span caller("caller", "t", tracing::Level::info, {});
  ASSERT_TRUE(caller.context().valid());
  struct Case {
    const char* name;
    Pairs defaults;
    Pairs call;
    AmbientTrace ambient;
    bool after_defaults;
  } cases[] = {
      {"no call headers", {{"authorization", "Bearer t"}, {"x-ze-client-version", "1.2"}}, {}, {}, true},
      {"new call headers", {{"authorization", "Bearer t"}, {"x-ze-client-version", "1.2"}},
       {{"idempotency-key", "k"}, {"X-Extra", "e"}}, {}, true},
      {"no defaults", {}, {{"idempotency-key", "k"}}, {}, true},
      {"a call header replaces a default", {{"authorization", "Bearer t"}, {"x-ze-client-version", "1.2"}},
       {{"x-extra", "e"}, {"Authorization", "Bearer other"}}, {}, false},
      {"repeated names", {{"a", "1"}, {"b", "2"}, {"A", "3"}}, {{"c", "4"}, {"d", "5"}, {"c", "6"}}, {}, true},
      {"a call replaces a repeated default", {{"a", "1"}, {"b", "2"}, {"a", "3"}}, {{"e", "7"}, {"a", "8"}, {"a", "9"}},
       {}, false},
      {"ids from the call", {{"authorization", "Bearer t"}},
       {{"x-ze-operation-id", "op-given"}, {"x-request-id", "req-given"}}, {}, true},
      {"unusable ids from the call stay", {{"authorization", "Bearer t"}},
       {{"x-request-id", ""}}, {}, true},
      {"a request id among the defaults", {{"x-request-id", "req-default"}, {"authorization", "Bearer t"}},
       {{"idempotency-key", "k"}}, {}, true},
      {"an unusable request id among the defaults", {{"x-request-id", ""}}, {}, {}, true},
      {"ids from ambient baggage", {{"authorization", "Bearer t"}}, {}, {{}, "req-1", "op-1"}, true},
      {"operation id from the ambient span", {{"authorization", "Bearer t"}}, {}, {caller.context(), {}, {}}, true},
  };
  // Generated ids differ from one attempt to the next: both messages get
  // the same stand-in for them.
  const std::regex generated("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}|rpc-[0-9a-f]{32}");
  auto open_message = [&](std::vector<rpc_transport::wire::Header> headers) {
    rpc_transport::wire::StreamOpenMessage message;
    message.method = "region.list";
    message.body = {0x02, 0x04, 0x00, 0x00, 0x00};
    for (auto& header : headers) {
      if (std::regex_match(header.value, generated)) header.value = "generated";
    }
    message.headers = std::move(headers);
    return message;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rpc_transport::HeaderMap defaults, call;
    for (const auto& [n, v] : c.defaults) defaults.append(n, v);
    for (const auto& [n, v] : c.call) call.append(n, v);
    const rpc_transport::DefaultHeaders client(defaults);
    ASSERT_NE(client.encoded(), nullptr);

    auto whole = rpc_transport::headers_to_strings(attempt_metadata(defaults, call, c.ambient));
    auto attempt = attempt_headers(client, call, c.ambient);
    auto own = rpc_transport::headers_to_strings(attempt.headers);
    ASSERT_TRUE(whole && own);
    EXPECT_EQ(attempt.after_defaults, c.after_defaults);

    auto plain = rpc_transport::wire::encode_open_message(open_message(*whole));
    auto spliced = attempt.after_defaults
                       ? rpc_transport::wire::encode_open_message(open_message(*own), *client.encoded())
                       : rpc_transport::wire::encode_open_message(open_message(*own));
    ASSERT_TRUE(plain && spliced);
    EXPECT_EQ(*spliced, *plain);

    // A call that makes its headers for each attempt hands them over: the
    // same choice and the same message.
    auto taken = attempt_headers(client, rpc_transport::HeaderMap(call), c.ambient);
    EXPECT_EQ(taken.after_defaults, c.after_defaults);
    auto taken_own = rpc_transport::headers_to_strings(taken.headers);
    ASSERT_TRUE(taken_own);
    auto taken_spliced = taken.after_defaults
                             ? rpc_transport::wire::encode_open_message(open_message(*taken_own), *client.encoded())
                             : rpc_transport::wire::encode_open_message(open_message(*taken_own));
    ASSERT_TRUE(taken_spliced);
    EXPECT_EQ(*taken_spliced, *plain);
  }
}

// A header that cannot be sent fails the attempt the same way on either
// path: a bad default leaves the defaults unencoded, a bad call header fails
// the conversion of the headers after them.
TEST(Metadata, HeadersThatCannotBeSentFailAlike) {
  struct Case {
    const char* name;
    std::pair<std::string, std::string> default_header;
    std::pair<std::string, std::string> call_header;
    bool encoded;
  } cases[] = {
      {"bad default", {"authorization", "Bearer \x01"}, {"idempotency-key", "k"}, false},
      {"bad call header", {"authorization", "Bearer t"}, {"x-extra", "line\nbreak"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rpc_transport::HeaderMap defaults, call;
    defaults.append(c.default_header.first, c.default_header.second);
    call.append(c.call_header.first, c.call_header.second);
    const rpc_transport::DefaultHeaders client(defaults);
    EXPECT_EQ(client.encoded() != nullptr, c.encoded);

    auto whole = rpc_transport::headers_to_strings(attempt_metadata(defaults, call));
    auto attempt = attempt_headers(client, call);
    EXPECT_EQ(attempt.after_defaults, c.encoded);
    auto own = rpc_transport::headers_to_strings(attempt.headers);
    ASSERT_FALSE(whole);
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error().to_string(), whole.error().to_string());
  }
}

// Defaults changed while the transport is built are encoded anew.
TEST(Metadata, DefaultHeadersFollowTheirChanges) {
  rpc_transport::DefaultHeaders client;
  ASSERT_NE(client.encoded(), nullptr);
  EXPECT_TRUE(client.encoded()->ends.empty());
  client.insert("Authorization", "Bearer cap");
  auto expected = rpc_transport::wire::encode_headers({{"authorization", "Bearer cap"}});
  ASSERT_TRUE(expected);
  ASSERT_NE(client.encoded(), nullptr);
  EXPECT_EQ(client.encoded()->items, expected->items);
  EXPECT_EQ(client.encoded()->ends, expected->ends);
  client = rpc_transport::HeaderMap{};
  EXPECT_TRUE(client.encoded()->items.empty());
}

}  // namespace
}  // namespace ze::core
