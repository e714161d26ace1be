/*
 * These tests check the shell code that turns an open request into a plan, the wording of shell
 * errors and the payload limit of a forwarded datagram. A command list goes through
 * shell_create_mode into the request, and shell_plan then fills in the terminal size and sorts the
 * environment. Each ShellError is read twice: as its own text, and folded by ze_error_from_shell
 * into the kind and message a caller receives. The tests share no mutable state, so they can run
 * in any order.
 */
#include "sdk_core/guest/shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc_transport/udp_forward/datagram_flow.h"

namespace ze::core::guest {
namespace {

const uuid::Uuid kVm{};

TEST(ShellPlan, DefaultsTheTerminalAndSortsTheEnvironmentBytewise) {
  ShellOpenRequest request;
  request.mode = shell_create_mode({});
  // By byte value 'B' (0x42) comes before 'a' (0x61) and 'b' (0x62), so the order must be B, a, b.
  // A case-insensitive sort would put "a" first.
  request.env = {{"b", "2"}, {"B", "1"}, {"a", "3"}};
  const auto plan = shell_plan(kVm, request);
  EXPECT_EQ(plan.cols, 80);
  EXPECT_EQ(plan.rows, 24);
  EXPECT_FALSE(plan.term);
  std::vector<std::string> names;
  for (const auto& e : plan.env) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b"}));
  // The empty command list given above is what selects the default bash command and sets
  // default_shell; a named command such as zsh leaves the flag false.
  const auto& create = std::get<rpc::mode::Create>(plan.mode);
  EXPECT_EQ(create.command, (std::vector<std::string>{"bash", "--rcfile", "/etc/ze/bashrc", "-i"}));
  EXPECT_TRUE(create.default_shell);

  // Zero is a given size, not an absent one: only unset dimensions become 80 by 24, so 0 columns
  // must come through as 0.
  request.cols = 0;
  request.rows = 1;
  request.mode = shell_create_mode({"zsh"});
  const auto given = shell_plan(kVm, request);
  EXPECT_EQ(given.cols, 0);
  EXPECT_EQ(given.rows, 1);
  EXPECT_EQ(std::get<rpc::mode::Create>(given.mode).command, std::vector<std::string>{"zsh"});
  EXPECT_FALSE(std::get<rpc::mode::Create>(given.mode).default_shell);
}

// One error with both of its readings. `text` must match shell_error_text exactly, while `message`
// need only occur somewhere in the folded error's message.
struct ErrorCase {
  ShellError error;
  std::string text;
  ZeErrorKind kind;
  std::string message;
};

TEST(ShellErrors, TextsAndTheCallersError) {
  std::vector<ErrorCase> cases;
  cases.push_back({shell_error::Closed{}, "shell session is closed", ZeErrorKind::conflict,
                   "the shell session is closed"});
  cases.push_back({shell_error::ControlEncode{"x"}, "shell control encode failed", ZeErrorKind::internal,
                   "shell control encode failed"});
  cases.push_back({shell_error::UnexpectedResponse{rpc::session::shell::OpenSuccess(rpc::session::shell::Listed{})},
                   "unexpected shell open response: Listed { sessions: [] }", ZeErrorKind::internal,
                   "unexpected shell open response: Listed { sessions: [] }"});
  cases.push_back({shell_error::UnexpectedResponse{rpc::session::shell::OpenSuccess(rpc::session::shell::Attached{4})},
                   "unexpected shell open response: Attached { session: 4 }", ZeErrorKind::internal,
                   "unexpected shell open response: Attached { session: 4 }"});
  // The shell's own text stays general here, but the folded error takes its kind and message from
  // the wrapped RPC error: Conflict "taken" gives conflict and "taken [Conflict]".
  cases.push_back({shell_error::Server{rpc::error::Error(rpc::error::Conflict{"taken"})}, "shell server error",
                   ZeErrorKind::conflict, "taken [Conflict]"});
  for (const auto& c : cases) {
    EXPECT_EQ(shell_error_text(c.error), c.text);
    const ZeError folded = ze_error_from_shell(c.error);
    EXPECT_EQ(folded.kind, c.kind) << c.text;
    EXPECT_NE(folded.message.find(c.message), std::string::npos) << folded.message;
  }
}

// A packet's payload limit leaves room for the datagram's header and the
// packet's own encoding, and never goes below zero.
TEST(UdpPayloadLimit, LeavesRoomForHeaderAndEncoding) {
  // The overhead is measured rather than written down, so the checks below hold whatever the
  // packet encoding costs.
  const std::size_t overhead = 1200 - rpc_transport::udp_forward::packet_payload_limit(1200);
  EXPECT_GT(overhead, rpc_transport::udp_forward::kDatagramHeader);
  EXPECT_EQ(rpc_transport::udp_forward::packet_payload_limit(1500), 1500 - overhead);
  // A packet of exactly the overhead has no room left. Below that, a plain unsigned subtraction
  // would wrap to a huge limit, so the result has to stop at 0.
  EXPECT_EQ(rpc_transport::udp_forward::packet_payload_limit(overhead), 0u);
  EXPECT_EQ(rpc_transport::udp_forward::packet_payload_limit(0), 0u);
}

TEST(Shell, DefaultInvocationIsMarked) {
  const ShellInvocation invocation = default_shell_invocation();
  EXPECT_TRUE(invocation.default_command);
  // This must end the test on failure, since front() on an empty vector is undefined.
  ASSERT_FALSE(invocation.argv.empty());
  EXPECT_EQ(invocation.argv.front(), "bash");
}

}  // namespace
}  // namespace ze::core::guest
