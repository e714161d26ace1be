#include "sdk_core/client/metadata.h"

#include <gtest/gtest.h>

#include <regex>

namespace ze::core {
namespace {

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
  EXPECT_TRUE(std::regex_match(*first.get("x-request-id"),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(std::regex_match(*first.get("x-ze-operation-id"), std::regex("rpc-[0-9a-f]{32}")));
  EXPECT_EQ(*first.get("authorization"), "Bearer t");
  EXPECT_FALSE(first.contains("traceparent"));
}

TEST(Metadata, ExistingValuesAndAmbientTrace) {
  rpc_transport::HeaderMap call;
  call.append("x-request-id", "mine");
  call.append("x-ze-operation-id", "");  // present but unusable: left alone
  auto metadata = attempt_metadata({}, call);
  EXPECT_EQ(*metadata.get("x-request-id"), "mine");
  EXPECT_EQ(*metadata.get("x-ze-operation-id"), "");

  tracing::Span ambient("caller", "t", tracing::Level::info, {});
  rpc_transport::HeaderMap traced;
  ensure_operation_id(traced, "rpc", &ambient);
  inject_trace_context(traced, &ambient);
  EXPECT_EQ(*traced.get("x-ze-operation-id"), ambient.context().trace_id_hex());
  EXPECT_EQ(*traced.get("traceparent"), ambient.context().traceparent());
}

TEST(Headers, MergeKeepsBothAndConversionChecksValues) {
  rpc_transport::HeaderMap defaults, call;
  defaults.append("A", "1");
  call.append("b", "2");
  call.append("a", "3");
  auto merged = rpc_transport::merge_request_headers(defaults, call);
  auto list = rpc_transport::headers_to_strings(merged);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].name, "a");
  EXPECT_EQ((*list)[0].value, "1");
  EXPECT_EQ((*list)[1].value, "3");  // a name's values stay together, in order
  EXPECT_EQ((*list)[2].name, "b");

  for (std::string bad : {std::string("x\x7f"), std::string("line\nbreak"), std::string("\xc3\xa9")}) {
    rpc_transport::HeaderMap h;
    h.append("x-test", bad);
    auto converted = rpc_transport::headers_to_strings(h);
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().to_string(), "invalid HTTP header value for x-test: failed to convert header to a str");
  }
}

}  // namespace
}  // namespace ze::core
