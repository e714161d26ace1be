// The call context's fail-all and its hand-overs, without a server: what
// each caller end sees when a call fails.
#include "sdk_core/client/call_context.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "rpc_transport/quic/run_coro.h"
#include "rpc_transport/streaming/ingress.h"

namespace ze::core {
namespace {

namespace cat = rpc::catalogue;
using rpc_transport::StreamError;
using rpc_transport::streaming::Chunk;

// A receiver that has nothing more to give: queued items taken, senders gone.
template <class R>
bool ended(R& receiver) {
  // Both halves are needed: a receiver with a queued item is ready too, and an open but empty one
  // also gives nothing. If an item is queued this takes it and returns false, so read the expected
  // items first.
  return receiver.ready() && !receiver.try_recv();
}

// A call's shape follows from its operation's declaration: its lanes, and
// the types of what they carry.
using SwitchShape = CallShape<cat::Switch>;
// Lanes are numbered in the order bytes, items, reply, and here all three are present; a shape
// that lacks one moves the later ones down, as the shapes below show.
static_assert(SwitchShape::kReplyLane == 2 && SwitchShape::kItemLane == 1 && SwitchShape::kBytesLane == 0);
static_assert(std::is_same_v<SwitchShape::Item, rpc::ops::vm::switch_::Yield>);
static_assert(std::is_same_v<SwitchShape::Reply, rpc::ops::vm::switch_::Success>);
static_assert(SwitchShape::kIngressLanes == 2 && !SwitchShape::kDatagramFlow);
using WriteShape = CallShape<cat::VmFsWriteBytes>;
static_assert(std::is_same_v<WriteShape::Preflight, rpc::ops::vm::fs::write_bytes::Preflight>);
static_assert(std::is_same_v<WriteShape::Item, rpc_transport::streaming::Absent> && WriteShape::kPreflightLane == 0);
using StatusShape = CallShape<cat::StreamingSubscribeVmStatus>;
static_assert(std::is_same_v<StatusShape::Reply, rpc_transport::streaming::Absent> && StatusShape::kItemLane == 0);
static_assert(StatusShape::kUnexpectedLane == "unexpected lane for yield stream: ");
using UdpShape = CallShape<cat::UdpPortForward>;
// Packets travel in the datagram flow, so the stream itself needs no ingress lanes and the reply
// sits on lane 0.
static_assert(UdpShape::kDatagramFlow && UdpShape::kIngressLanes == 0 && UdpShape::kReplyLane == 0);
static_assert(std::is_same_v<UdpShape::Item, rpc_transport::streaming::Absent>);

TEST(CallContext, FailAllSendsACopyIntoEveryWaitingOneShot) {
  // This operation has two one-shots, a preflight and a reply, and neither is answered yet; both
  // must get the error, so that neither caller is left waiting.
  auto [task, ends] = new_call_context<cat::VmFsWriteBytes>();
  fail_call_context(task, StreamError::protocol("boom"));
  auto preflight = ends.preflight.try_recv();
  auto reply = ends.reply.try_recv();
  ASSERT_TRUE(preflight && reply);
  ASSERT_FALSE(preflight->has_value());
  ASSERT_FALSE(reply->has_value());
  EXPECT_EQ(preflight->error().to_string(), "frame protocol error: boom");
  EXPECT_EQ(reply->error().to_string(), "frame protocol error: boom");
  EXPECT_TRUE(task.closed);
}

TEST(CallContext, FailAllAfterTheReplyOnlyEndsTheChannels) {
  auto [task, ends] = new_call_context<cat::Shell>();
  rpc::session::shell::OpenSuccess opened{rpc::session::shell::Attached{3}};
  // Swapping an empty sender into the task is how an answered one-shot is marked: the fail-all
  // then finds no reply left to fail.
  ASSERT_TRUE(std::exchange(task.reply, {}).send(rpc_transport::CallResult<rpc::session::shell::OpenSuccess>(
      rpc::RpcResult<rpc::session::shell::OpenSuccess>(opened))));
  rpc::session::shell::ServerEvent exit{rpc::session::shell::Exit{0}};
  ASSERT_EQ(task.items.try_send(exit), runtime::TrySend::sent);
  Chunk chunk{'h', 'i'};
  ASSERT_EQ(task.bytes.chunks.try_send(chunk), runtime::TrySend::sent);

  // What was queued stays readable and the ends come behind it, so the reads below take the item
  // or chunk first and then look for the end.
  fail_call_context(task, StreamError(rpc_transport::stream_error::UnexpectedEof{}));
  auto reply = ends.reply.try_recv();
  ASSERT_TRUE(reply && reply->has_value());  // the reply, and nothing after it
  EXPECT_TRUE(ends.items.try_recv().has_value());  // queued before the failure: still there
  EXPECT_TRUE(ended(ends.items));                  // then the end, no error item
  EXPECT_EQ(ends.bytes.chunks.try_recv(), Chunk({'h', 'i'}));
  EXPECT_TRUE(ended(ends.bytes.chunks));
  EXPECT_TRUE(ends.bytes.complete());  // the server ended the stream after the reply
}

// A byte channel's end is complete only after a clean end: the stream's end
// once every one-shot was answered.
TEST(CallContext, ByteChannelsTellACleanEndFromABrokenOne) {
  struct Case {
    const char* name;
    bool reply_first;
    StreamError error;
    bool complete;
  };
  // Two conditions must hold for a complete end: UnexpectedEof as the error, and the reply already
  // sent. Each of the other three rows breaks one of them.
  const Case cases[] = {
      {"end after the reply", true, StreamError(rpc_transport::stream_error::UnexpectedEof{}), true},
      {"end before the reply", false, StreamError(rpc_transport::stream_error::UnexpectedEof{}), false},
      {"reset after the reply", true, StreamError::io(rpc_transport::IoError::Kind::connection_reset, "reset"), false},
      {"bad frame after the reply", true, StreamError::protocol("received unexpected lane: 2"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [task, ends] = new_call_context<cat::PortForward>();
    if (c.reply_first) {
      ASSERT_TRUE(std::exchange(task.reply, {}).send(
          rpc_transport::CallResult<codec::Unit>(rpc::RpcResult<codec::Unit>(codec::Unit{}))));
    }
    fail_call_context(task, c.error);
    EXPECT_TRUE(ended(ends.bytes.chunks));
    EXPECT_EQ(ends.bytes.complete(), c.complete);
  }
  // A task dropped without failing its context (the runtime stopped) is no
  // clean end either.
  auto [task, ends] = new_call_context<cat::VmFsReadBytes>();
  { auto dropped = std::move(task); }
  // The channel ends here as it would after a clean finish, so complete() is the caller's only
  // sign that the bytes may be cut short.
  EXPECT_TRUE(ended(ends.bytes.chunks));
  EXPECT_FALSE(ends.bytes.complete());
}

TEST(CallContext, FailAllIgnoresCallersThatLeftAndRunsTwice) {
  auto [task, ends] = new_call_context<cat::VmStart>();
  // With every receiver dropped first, the sends inside the fail-all have nobody to reach, which
  // it must accept. Afterwards the reply and items senders are empty, so a further run would have
  // nothing to send.
  ends = {};
  fail_call_context(task, StreamError::protocol("first"));
  fail_call_context(task, StreamError::protocol("second"));
  EXPECT_FALSE(task.reply);
  EXPECT_FALSE(task.items);
}

TEST(CallContext, AStreamAcceptedWithoutAFlowCannotCarryAUdpForward) {
  boost::asio::io_context io;
  auto [task, ends] = new_call_context<cat::UdpPortForward>();
  // std::nullopt is the missing datagram flow. It has to be noticed before the task's channels are
  // taken, since the assertions below find input and output still in place.
  auto attached = rpc_transport::udp_forward::attach_datagram_flow(task.flow, std::nullopt, io.get_executor());
  ASSERT_FALSE(attached.has_value());
  EXPECT_EQ(attached.error().to_string(), "frame protocol error: datagram flow missing from accepted RPC stream");
  EXPECT_FALSE(task.flow.stop);   // nothing to stop
  EXPECT_TRUE(task.flow.input);   // and nothing started
  EXPECT_TRUE(task.flow.output);
}

TEST(CallContext, FailingAUdpForwardEndsItsOutputAndKeepsItsInputOpen) {
  auto [task, ends] = new_call_context<cat::UdpPortForward>();
  fail_call_context(task, StreamError::protocol("gone"));
  // The two directions end at different times: output, read by the caller, closes with the
  // failure, while input, written by the caller, stays open as long as the task lives.
  EXPECT_TRUE(ended(ends.flow.output));
  auto reply = ends.reply.try_recv();
  ASSERT_TRUE(reply && !reply->has_value());
  // The input closes with the context, not before.
  rpc::session::udp::Packet packet{{1, 2}};
  EXPECT_EQ(ends.flow.input.try_send(packet), runtime::TrySend::sent);
  { auto dropped = std::move(task); }
  EXPECT_EQ(ends.flow.input.try_send(packet), runtime::TrySend::closed);
}

TEST(CallContext, IngressLanesEndWhenTheirCallersDoAndNotBefore) {
  boost::asio::io_context io;
  {
    auto [task, ends] = new_call_context<cat::Ingest>();
    // Ending one lane early must not end the merged stream, which stays open until lane 1 is reset
    // too.
    ends.lanes[0].reset();
    auto ingress = rpc_transport::streaming::take_ingress_lanes(io.get_executor(), task.lanes);
    EXPECT_FALSE(task.lanes[0] || task.lanes[1]);  // taken
    test::drain(io);
    EXPECT_FALSE(ingress.ready());  // lane 1 still open
    Chunk item{'x'};
    rpc_transport::streaming::LaneItem lane_item(item);
    ASSERT_EQ(ends.lanes[1].try_send(lane_item), runtime::TrySend::sent);
    ends.lanes[1].reset();
    test::drain(io);
    auto framed = ingress.try_recv();
    ASSERT_TRUE(framed && framed->has_value());
    // The length is four bytes, lowest first, and counts the lane byte with the payload: 1 + 1 =
    // 2. A three-byte payload would give 4.
    EXPECT_EQ(**framed, (Chunk{2, 0, 0, 0, 1, 'x'}));  // N = 2, lane 1, the byte
    EXPECT_TRUE(ended(ingress));
  }
  {
    auto [task, ends] = new_call_context<cat::Shell>();
    // With all caller ends gone before the lanes are taken, the merged stream must end without a
    // single frame.
    ends.lanes = {};
    auto ingress = rpc_transport::streaming::take_ingress_lanes(io.get_executor(), task.lanes);
    test::drain(io);
    EXPECT_TRUE(ended(ingress));
  }
}

TEST(CallContext, AClosedSessionIsAConflictWithoutACode) {
  // The failure holds one of two alternatives, a closed session or an SdkError; a closed session
  // brings no SdkError to convert, so it gets a conflict and a fixed message of its own.
  auto closed = session_result_to_ze(fail(std::variant<SessionClosed, SdkError>(SessionClosed{})));
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().kind, ZeErrorKind::conflict);
  EXPECT_EQ(closed.error().message, "the session is closed");
  EXPECT_TRUE(session_result_to_ze(SessionResult{}).has_value());
}

}  // namespace
}  // namespace ze::core
