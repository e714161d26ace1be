// The diagnostic forms of the service error and its enums, as log fields
// and other texts show them.
#include "codec/debug_text.h"

#include <gtest/gtest.h>

#include "rpc_types/error.h"

namespace ze::rpc::error {
namespace {

TEST(DebugText, ServiceErrorVariantsAndEnums) {
  const std::pair<Error, std::string> cases[] = {
      {Error{NotFound{Resource::vm, "web-1"}}, R"(NotFound { resource: Vm, identifier: "web-1" })"},
      {Error{PaymentRequired{}}, "PaymentRequired"},
      {Error{RateLimited{1500}}, "RateLimited { retry_after_ms: 1500 }"},
      {Error{InternalError{"boom", std::string("abc"), std::nullopt}},
       R"(InternalError { detail: "boom", trace_id: Some("abc"), trace_url: None })"},
      {Error{Upstream{static_cast<UpstreamKind>(42), "line\nbreak", true, std::nullopt}},
       R"(Upstream { kind: Unknown(42), message: "line\nbreak", retryable: true, trace_id: None })"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(codec::debug_string(error), text);
}

}  // namespace
}  // namespace ze::rpc::error
