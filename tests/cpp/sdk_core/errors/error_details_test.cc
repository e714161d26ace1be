/*
 * Checks how a rejection's wording is sorted into a class and how the small values carried by
 * errors print, in plain and in debug form.
 */
#include "sdk_core/errors/error_details.h"

#include <gtest/gtest.h>

namespace ze::core {
namespace {

// Several wordings of a missing permission count as forbidden, singular and plural alike, with or
// without a colon. When both words occur, forbidden wins over unauthorized.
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
  // Prints the detail on a mismatch, which tells the failing row apart.
  for (const auto& c : cases) EXPECT_EQ(classify_rejection_detail(c.detail), c.want) << c.detail;
}

TEST(ErrorPieces, TextsAndDebugForms) {
  EXPECT_EQ(ExitCode{-1}.text(), "-1");
  EXPECT_EQ(ExitCode{-1}.debug(), "ExitCode(-1)");
  // Parenthesised because the commas in the braces would otherwise separate macro arguments; the
  // inner {2} fills the exit code.
  EXPECT_EQ((ExecOutput{{2}, "out\n", "e\"rr"}.debug()),
            R"(ExecOutput { exit_code: ExitCode(2), stdout: "out\n", stderr: "e\"rr" })");

  ConnectionFailure server{ConnectionFailure::Kind::invalid_server_url, "localhost:8080",
                           url::ParseError::relative_url_without_base};
  EXPECT_EQ(server.text(), "invalid server URL localhost:8080");
  EXPECT_EQ(server.debug(),
            R"(InvalidServerUrl { server: "localhost:8080", source: RelativeUrlWithoutBase })");
  // The kind selects the wording: this one reads "invalid RPC endpoint for", the server kind
  // "invalid server URL".
  ConnectionFailure endpoint{ConnectionFailure::Kind::invalid_rpc_endpoint, "mailto:x",
                             url::ParseError::relative_url_with_cannot_be_a_base_base};
  EXPECT_EQ(endpoint.text(), "invalid RPC endpoint for mailto:x");
  // The parser's explanation stays out of the text.
  EXPECT_EQ(endpoint.text().find("base"), std::string::npos);
}

}  // namespace
}  // namespace ze::core
