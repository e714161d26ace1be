// A write that the peer's flow control holds, on a stream of the platform
// endpoint: the simulator grants the stream no credit past its first window,
// as a platform that stopped reading would.
#include <gtest/gtest.h>

#include "rpc_transport/client/open_stream.h"
#include "rpc_transport/rpc_sim.h"
#include "rpc_types/ops/vm.h"

namespace ze::rpc_transport {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::control;

class HeldWrite : public test::SimTest {
 protected:
  // Opens a stream the simulator stalls and starts a write of more than
  // its window and the 1 MiB a write may leave unacknowledged together:
  // `written` is set once the write ends, and is still empty on return.
  void start_held_write() {
    control().fault("test.ingress_echo", R"({"kind": "stall"})");
    codec::Buffer body;
    ASSERT_TRUE(codec::encode_versioned(rpc::ops::vm::fs::read_stream::Request{}, body));
    const auto transport = platform();
    AttemptHeaders headers(merge_request_headers(transport->default_headers, {}));
    auto stream = test::run_coro(io, open_rpc_stream(*transport, "test.ingress_echo", std::move(headers), body));
    ASSERT_TRUE(stream) << stream.error().to_string();
    opened.emplace(std::move(*stream));
    asio::co_spawn(
        io,
        [](quic::SendStream& send, std::optional<Result<void, quic::Error>>& out) -> asio::awaitable<void> {
          std::vector<std::uint8_t> bytes(4 << 20, 'x');
          auto result = co_await send.write(std::move(bytes));
          out.emplace(std::move(result));
        }(opened->send, written),
        asio::detached);
    test::run_until(io, [&] { return written.has_value(); }, 500ms);
    ASSERT_FALSE(written) << "the write was not held";
  }

  std::optional<OpenedStream> opened;
  std::optional<Result<void, quic::Error>> written;
};

// Our own reset ends a write that waits for credit at once, and as a
// failure: the bytes it waits to see acknowledged are never delivered,
// whatever the connection later reports of them. The peer here grants no
// credit past the stream's first window.
TEST_F(HeldWrite, EndsAtOnceWhenTheStreamIsReset) {
  start_held_write();
  if (HasFatalFailure()) return;

  const auto reset_at = std::chrono::steady_clock::now();
  opened->send.reset(0);
  ASSERT_TRUE(test::run_until(io, [&] { return written.has_value(); }, 2s));
  EXPECT_LT(std::chrono::steady_clock::now() - reset_at, 500ms);
  ASSERT_FALSE(*written);
  EXPECT_EQ(written->error().code, quic::ErrorCode::invalid_argument) << written->error().message;
}

// A STOP_SENDING for a stream whose write waits for credit that never
// comes (the far side stalls it and keeps its own side open): the write
// fails soon, with the stop as its cause, instead of waiting for room.
TEST_F(HeldWrite, FailsOnceThePeerStopsTheStreamItWaitsOn) {
  start_held_write();
  if (HasFatalFailure()) return;

  const auto log = control().log();
  ASSERT_FALSE(log.empty());
  const int seq = static_cast<int>(log.back()["seq"].number);
  control().command(R"({"cmd": "credit", "stalled": true, "stop": 5, "seq": )" + std::to_string(seq) + "}");
  ASSERT_TRUE(test::run_until(io, [&] { return written.has_value(); }, 5s)) << "the write still waits for room";
  ASSERT_FALSE(*written);
  EXPECT_EQ(written->error().code, quic::ErrorCode::stream_stopped) << written->error().message;
}

}  // namespace
}  // namespace ze::rpc_transport
