// Reply delivery into the call's slot, trace frames and client-side framing;
// no stream involved (the readers are tested on real streams against the
// simulator).
#include "rpc_transport/lane_frame.h"

#include <gtest/gtest.h>

#include "codec/codec.h"
#include "codec/fixtures.h"
#include "rpc_transport/client/call_task.h"
#include "rpc_types/ops/account.h"
#include "rpc_wire/trace_event.h"
#include "tracing/tracing.h"

namespace ze::rpc_transport {
namespace {

using codec::fixtures::hex;
using codec::fixtures::to_hex;
using Success = rpc::ops::region::list::Success;

// The parameter is the whole RpcResult, so a plain Success and a fail(...) both convert to it, and
// one helper makes success replies and platform errors alike.
std::vector<std::uint8_t> reply_payload(const rpc::RpcResult<Success>& result) {
  codec::Buffer buffer;
  // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value, which a function
  // returning a buffer cannot do.
  EXPECT_TRUE(rpc::encode_result(result, buffer));
  return buffer;
}

// Taking a TraceEvent turns the Begin or SpanEntered a test passes into the event type before
// encoding, so the payload is that of an event, not of the bare struct.
std::vector<std::uint8_t> trace_payload(const rpc_wire::TraceEvent& event) { return *codec::encode_to_vec(event); }

TEST(DeliverReply, TheFirstReplyReachesTheCallerAndASecondFailsTheTask) {
  auto [sender, receiver] = runtime::make_reply_once<CallResult<Success>>();
  ReplySlot<Success> slot{std::move(sender), {}};
  Success success;
  success.regions.resize(2);
  ASSERT_TRUE(detail::deliver_reply(slot, reply_payload(success)));
  // Delivering uses the sender up; the slot stays empty from here on.
  EXPECT_FALSE(slot.sender);

  auto second = detail::deliver_reply(slot, reply_payload(success));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().chain(), "frame protocol error: reply received more than one frame");
  // A failure after the reply finds the slot empty and is dropped.
  slot.fail_with(StreamError(stream_error::UnexpectedEof{}));

  auto got = receiver.try_recv();
  // Three layers, outermost first: something arrived, the call did not fail with a stream error,
  // and the platform answered with a success.
  ASSERT_TRUE(got && *got && **got);
  EXPECT_EQ((**got)->regions.size(), 2u);
  // The one value was taken above, so neither the second reply nor the late failure left anything
  // behind it.
  EXPECT_FALSE(receiver.try_recv());
}

TEST(DeliverReply, ThePlatformsErrorIsDeliveredAsAValue) {
  auto [sender, receiver] = runtime::make_reply_once<CallResult<Success>>();
  ReplySlot<Success> slot{std::move(sender), {}};
  // Delivery succeeds although the payload holds an error: a platform error is a valid reply, and
  // only the innermost layer of what the caller receives shows it.
  ASSERT_TRUE(detail::deliver_reply(slot, reply_payload(fail(rpc::error::Error(rpc::error::RateLimited{250})))));
  auto got = receiver.try_recv();
  ASSERT_TRUE(got && *got);
  ASSERT_FALSE(**got);
  EXPECT_TRUE(std::holds_alternative<rpc::error::RateLimited>((*got)->error()));
}

TEST(DeliverReply, ACallerThatStoppedWaitingEndsTheTask) {
  auto [sender, receiver] = runtime::make_reply_once<CallResult<Success>>();
  ReplySlot<Success> slot{std::move(sender), {}};
  // Closed before delivery, with a payload that decodes, so the failure can only come from handing
  // the reply over.
  receiver.close();
  auto delivered = detail::deliver_reply(slot, reply_payload(Success{}));
  ASSERT_FALSE(delivered);
  EXPECT_EQ(delivered.error().chain(), "frame protocol error: reply receiver dropped");
}

// Undecodable replies fail before the slot is touched: the caller gets the
// decode error, not a lost reply.
TEST(DeliverReply, UndecodableRepliesLeaveTheSlotFilled) {
  // No bytes at all leave no version to read; a lone 01 reads as version 1, which would need a
  // migrator to reach version 2.
  const std::pair<const char*, const char*> cases[] = {
      {"", "failed to decode frame: codec message is empty — no version byte"},
      {"01", "failed to decode frame: no migrator registered for codec version 1 → 2"},
  };
  for (const auto& [payload, chain] : cases) {
    auto [sender, receiver] = runtime::make_reply_once<CallResult<Success>>();
    ReplySlot<Success> slot{std::move(sender), {}};
    auto delivered = detail::deliver_reply(slot, hex(payload));
    ASSERT_FALSE(delivered);
    EXPECT_EQ(delivered.error().chain(), chain);
    EXPECT_TRUE(slot.sender);
  }
}

TEST(TraceFrame, BeginEventsSetTheServerTraceSlot) {
  auto sink = std::make_shared<tracing::CapturingSink>();
  tracing::ScopedSink scoped(sink);
  std::optional<std::string> slot;

  ASSERT_TRUE(handle_trace_frame(slot, trace_payload(rpc_wire::Begin{"aa"})));
  ASSERT_TRUE(handle_trace_frame(slot, trace_payload(rpc_wire::Begin{"bb"})));
  // The later Begin replaces the earlier id.
  EXPECT_EQ(slot, "bb");
  // Other events change nothing.
  ASSERT_TRUE(handle_trace_frame(slot, trace_payload(rpc_wire::SpanEntered{4})));
  EXPECT_EQ(slot, "bb");
  // A Begin without an id clears the slot and says nothing.
  ASSERT_TRUE(handle_trace_frame(slot, trace_payload(rpc_wire::Begin{std::nullopt})));
  EXPECT_FALSE(slot);

  auto events = sink->events();
  // Four frames were handled, but only the two Begins with an id log. ASSERT, because the checks
  // below index both events.
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.message, "server trace stream opened");
    EXPECT_EQ(e.target, "rpc_transport::client::native");
    EXPECT_EQ(e.level, tracing::Level::debug);
  }
  EXPECT_EQ(events[0].fields[0].name, "server.trace_id");
  EXPECT_EQ(events[0].fields[0].value, "aa");
  EXPECT_EQ(events[1].fields[0].value, "bb");

  auto bad = handle_trace_frame(slot, hex("02 09000000"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().as<stream_error::Decode>());
}

// The length is a little-endian u32 of the lane byte plus the payload, not counting itself: no
// payload gives 1, and aabb gives 1 + 2 = 3, so the frames are 5 and 7 bytes long.
TEST(EncodeLaneFrame, LengthCountsTheLaneByte) {
  auto empty = encode_lane_frame(3, {});
  ASSERT_TRUE(empty);
  // The expected bytes go through hex and back so that the spaces in the literal drop out and a
  // mismatch prints as hex.
  EXPECT_EQ(to_hex(*empty), to_hex(hex("01000000 03")));
  // 255 is the largest lane a single byte can hold.
  auto two = encode_lane_frame(255, hex("aabb"));
  ASSERT_TRUE(two);
  EXPECT_EQ(to_hex(*two), to_hex(hex("03000000 ff aabb")));
}

}  // namespace
}  // namespace ze::rpc_transport
