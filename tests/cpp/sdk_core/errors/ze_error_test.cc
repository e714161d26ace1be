/*
 * Checks the folding of detailed core errors into the smaller set of kinds that callers see. A
 * table drives the fold from a bare code and a message; a second test folds a nested transport
 * error, whose causes end up in one line of text. The others cover an error built directly,
 * without folding, and the printed names of the kinds.
 */
#include "sdk_core/errors/ze_error.h"

#include <gtest/gtest.h>

#include <string>

namespace ze::core {
namespace {

using K = ZeErrorKind;

// Many codes share a kind: 2 and 37 both fold into permission_denied. The name in the message is
// therefore what still tells them apart.
struct FoldCase {
  int code;
  const char* name;
  ZeErrorKind kind;
};

// Every frozen code: its name as callers see it and the class it raises.
constexpr FoldCase kCases[] = {
    {1, "Unauthorized", K::unauthorized},
    {2, "Forbidden", K::permission_denied},
    {3, "NotFound", K::not_found},
    {4, "InvalidRequest", K::invalid_argument},
    {5, "RateLimited", K::rate_limited},
    {6, "Conflict", K::conflict},
    {7, "CapacityExhausted", K::unavailable},
    {8, "PaymentRequired", K::payment_required},
    {9, "InternalError", K::internal},
    {10, "NotReady", K::unavailable},
    {11, "Cancelled", K::cancelled},
    {12, "VmBootFailed", K::internal},
    {13, "Transport", K::unavailable},
    {14, "Frame", K::unavailable},
    {15, "StreamOpenRejected", K::unavailable},
    {16, "ParseUuid", K::invalid_argument},
    {17, "VmReadyTimeout", K::unavailable},
    {18, "VmStartFailed", K::internal},
    {19, "ExecFailed", K::command_failed},
    {20, "InvalidImageRef", K::invalid_argument},
    {21, "NoData", K::internal},
    {22, "ConnectionFailed", K::unavailable},
    {23, "InvalidHeaderValue", K::invalid_argument},
    {24, "ExecOutputIo", K::internal},
    {25, "RemoteFileUtf8", K::invalid_argument},
    {26, "RemotePathHasNoFileName", K::invalid_argument},
    {27, "LocalCommandIo", K::internal},
    {28, "LocalCommandFailed", K::command_failed},
    {29, "SourcePathNotUtf8", K::invalid_argument},
    {30, "Upstream", K::unavailable},
    {31, "SwitchFailed", K::internal},
    {32, "VmProgressStalled", K::unavailable},
    {33, "VmProgressDeadline", K::unavailable},
    {34, "SubmoduleNotInitialized", K::invalid_argument},
    {35, "CommitProgressStalled", K::unavailable},
    {36, "CommitDeadline", K::unavailable},
    {37, "UsageLimitReached", K::permission_denied},
};

TEST(ZeErrorFold, EveryCodeFoldsIntoItsKindWithItsNameInBrackets) {
  // A new code without a row fails here, so its kind has to be chosen deliberately.
  ASSERT_EQ(std::size(kCases), static_cast<std::size_t>(kErrorCodeCount));
  for (const FoldCase& c : kCases) {
    auto code = error_code_from_number(c.code);
    ASSERT_TRUE(code) << c.code;
    ZeError e = ze_error_from_code(*code, "boom");
    EXPECT_EQ(e.kind, c.kind) << c.name;
    // For code 5 the message becomes "boom [RateLimited]": the text given, a space, then the
    // code's name in brackets.
    EXPECT_EQ(e.message, std::string("boom [") + c.name + "]");
  }
}

TEST(ZeErrorFold, MessageJoinsTheChainOfCauses) {
  // Three levels go in: the transport error, the failed connect and its reason. The text lists
  // them from the outside in, separated by colons, and the bracketed name comes once, at the very
  // end.
  SdkError error = sdk_error::Transport{
      rpc_transport::transport_error::Connect{"https://h/rpc", "connection refused"}};
  ZeError e = ze_error_from_sdk(error);
  EXPECT_EQ(e.kind, K::unavailable);
  EXPECT_EQ(e.text(),
            "transport error: failed to open WebTransport session to https://h/rpc: connection refused [Transport]");
}

// The brackets come from folding a code; an error made from a kind and a message has no code to
// name, so its text stays as given.
TEST(ZeErrorFold, DirectlyMadeErrorKeepsItsMessage) {
  ZeError e{K::conflict, "the session is closed"};
  EXPECT_EQ(e.text(), "the session is closed");
}

TEST(ZeErrorFold, KindNamesAreTheClassNames) {
  // Listed in the order of the enumerators, since the loop casts the index to a kind: index 0 has
  // to be Unauthorized. A new kind needs its name at the matching position.
  const char* names[] = {"Unauthorized", "PermissionDenied", "NotFound", "InvalidArgument",
                         "PaymentRequired", "RateLimited", "Conflict", "Unavailable",
                         "Cancelled", "CommandFailed", "Internal"};
  for (int i = 0; i < kZeErrorKindCount; ++i)
    EXPECT_EQ(kind_name(static_cast<ZeErrorKind>(i)), names[i]);
}

}  // namespace
}  // namespace ze::core
