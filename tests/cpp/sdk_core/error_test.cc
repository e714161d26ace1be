/*
 * Pins what callers can observe of the core's errors: the numbering of the error codes, the
 * sorting of a rejection's wording into a class, and the plain and debug texts of the small error
 * values. The first two tests walk tables, the third compares literal strings. They share no state
 * and can run in any order. A change to a number, name or text that is expected here shows up as a
 * failure, so the tables have to change together with the code they describe.
 */
#include "sdk_core/error.h"

#include <gtest/gtest.h>

#include <set>

namespace ze::core {
namespace {

// The published list: number, name, reserved.
TEST(ErrorCode, FrozenList) {
  // One expected code; the name is compared exactly, capitals included.
  struct Row {
    int number;
    const char* name;
    bool reserved;
  };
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
  // Catches a code added without a row here, which the loop below would not notice.
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(kErrorCodeCount));
  for (const auto& r : rows) {
    auto code = error_code_from_number(r.number);
    // Stops the test on an unknown number, since the next lines dereference the optional.
    ASSERT_TRUE(code) << r.number;
    EXPECT_EQ(static_cast<int>(*code), r.number);
    EXPECT_EQ(error_code_name(*code), r.name) << r.number;
    EXPECT_EQ(is_reserved(*code), r.reserved) << r.name;
  }
  // The loop reaches codes through their numbers, so it would pass even if two enumerators had
  // swapped values. These two lines tie enumerators to their name and number directly.
  EXPECT_EQ(error_code_name(ErrorCode::stream_open_rejected), "StreamOpenRejected");
  EXPECT_EQ(static_cast<int>(ErrorCode::usage_limit_reached), 37);
  // The numbers just outside the range 1 to 37 give an empty result, not a code.
  EXPECT_FALSE(error_code_from_number(0));
  EXPECT_FALSE(error_code_from_number(38));
}

// "Unauthorized but also Forbidden" is forbidden although the other word comes first, so the
// position in the text does not decide. Capitals do: "token unauthorized" and "Unauthorized" both
// match, "UNAUTHORIZED" and a lower-case "forbidden" fall through to other.
TEST(ClassifyRejectionDetail, ForbiddenWordingWinsAndCaseMatters) {
  struct Case {
    const char* detail;
    RejectionClass want;
  };
  const Case cases[] = {
      {"Missing required permissions: vm.write", RejectionClass::forbidden},
      {"Missing required permission vm.read", RejectionClass::forbidden},
      {"Missing any of required permissions", RejectionClass::forbidden},
      {"Forbidden", RejectionClass::forbidden},
      {"Unauthorized but also Forbidden", RejectionClass::forbidden},
      {"token unauthorized", RejectionClass::unauthorized},
      {"Unauthorized", RejectionClass::unauthorized},
      {"forbidden in lower case only", RejectionClass::other},
      {"UNAUTHORIZED", RejectionClass::other},
      {"", RejectionClass::other},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_rejection_detail(c.detail), c.want) << c.detail;
}

TEST(ErrorPieces, TextsAndDebugForms) {
  EXPECT_EQ(ExitCode{-1}.text(), "-1");
  EXPECT_EQ(ExitCode{-1}.debug(), "ExitCode(-1)");
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces. The expected raw string holds a backslash and an n where the output has a real
  // newline: the debug form escapes newlines and quotes.
  EXPECT_EQ((ExecOutput{{2}, "out\n", "e\"rr"}.debug()),
            R"(ExecOutput { exit_code: ExitCode(2), stdout: "out\n", stderr: "e\"rr" })");

  // The parse error is kept as the source and appears in the debug form, while the plain text
  // names just the server.
  ConnectionFailure server{ConnectionFailure::Kind::invalid_server_url, "localhost:8080",
                           url::ParseError::relative_url_without_base};
  EXPECT_EQ(server.text(), "invalid server URL localhost:8080");
  EXPECT_EQ(server.debug(),
            R"(InvalidServerUrl { server: "localhost:8080", source: RelativeUrlWithoutBase })");
  ConnectionFailure endpoint{ConnectionFailure::Kind::invalid_rpc_endpoint, "mailto:x",
                             url::ParseError::relative_url_with_cannot_be_a_base_base};
  EXPECT_EQ(endpoint.text(), "invalid RPC endpoint for mailto:x");
  // The parser's explanation stays out of the text.
  EXPECT_EQ(endpoint.text().find("base"), std::string::npos);
}

}  // namespace
}  // namespace ze::core
