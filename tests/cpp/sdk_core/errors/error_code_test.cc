/*
 * Holds the error codes to a fixed table by going from number to code and back, then to the name
 * and the reserved flag. The count, two enumerators and both ends of the range are checked apart
 * from the table, because walking the rows cannot show a mistake there.
 */
#include "sdk_core/errors/error_code.h"

#include <gtest/gtest.h>

#include <iterator>

namespace ze::core {
namespace {

// The published list: number, name, reserved.
TEST(ErrorCode, FrozenList) {
  struct Row {
    int number;
    const char* name;
    bool reserved;
  };
  // Rows run from 1 to 37 without a gap; a new code needs its row here as well as a new upper
  // bound in the last check.
  const Row rows[] = {
      {1, "Unauthorized", false},       {2, "Forbidden", false},
      {3, "NotFound", false},           {4, "InvalidRequest", false},
      {5, "RateLimited", false},        {6, "Conflict", false},
      {7, "CapacityExhausted", false},  {8, "PaymentRequired", false},
      {9, "InternalError", false},      {10, "NotReady", false},
      {11, "Cancelled", false},         {12, "VmBootFailed", false},
      {13, "Transport", false},         {14, "Frame", false},
      {15, "StreamOpenRejected", false}, {16, "ParseUuid", true},
      {17, "VmReadyTimeout", false},    {18, "VmStartFailed", true},
      {19, "ExecFailed", false},        {20, "InvalidImageRef", false},
      {21, "NoData", true},             {22, "ConnectionFailed", false},
      {23, "InvalidHeaderValue", false}, {24, "ExecOutputIo", false},
      {25, "RemoteFileUtf8", false},    {26, "RemotePathHasNoFileName", true},
      {27, "LocalCommandIo", false},    {28, "LocalCommandFailed", false},
      {29, "SourcePathNotUtf8", false}, {30, "Upstream", false},
      {31, "SwitchFailed", false},      {32, "VmProgressStalled", false},
      {33, "VmProgressDeadline", true}, {34, "SubmoduleNotInitialized", false},
      {35, "CommitProgressStalled", true}, {36, "CommitDeadline", true},
      {37, "UsageLimitReached", false},
  };
  // Compares sizes first, so a missing row fails even when the rows present are right.
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(kErrorCodeCount));
  for (const auto& r : rows) {
    auto code = error_code_from_number(r.number);
    // An empty optional ends the test here, before it is dereferenced.
    ASSERT_TRUE(code) << r.number;
    EXPECT_EQ(static_cast<int>(*code), r.number);
    EXPECT_EQ(error_code_name(*code), r.name) << r.number;
    EXPECT_EQ(is_reserved(*code), r.reserved) << r.name;
  }
  EXPECT_EQ(error_code_name(ErrorCode::stream_open_rejected), "StreamOpenRejected");
  EXPECT_EQ(static_cast<int>(ErrorCode::usage_limit_reached), 37);
  // Zero and 38 are the nearest numbers without a code.
  EXPECT_FALSE(error_code_from_number(0));
  EXPECT_FALSE(error_code_from_number(38));
}

}  // namespace
}  // namespace ze::core
