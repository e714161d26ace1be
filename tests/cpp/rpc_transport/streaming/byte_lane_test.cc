// Byte lanes over in-memory chunk channels: what a reader and a writer see,
// without a call behind them.
#include "rpc_transport/streaming/byte_lane.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>

#include "rpc_transport/quic/run_coro.h"

namespace ze::rpc_transport {
namespace {

namespace asio = boost::asio;
using streaming::Chunk;
using streaming::LaneItem;
using Bytes = std::vector<std::uint8_t>;

struct Lane {
  runtime::Receiver<LaneItem> outgoing;                // what the call would frame
  streaming::ByteSink incoming;                        // what the call would deliver
  std::shared_ptr<streaming::IngressAbandon> abandon;  // how the call's data would be given up
  ByteLane lane;
};

Lane make_lane(asio::io_context& io) {
  auto [out_tx, out_rx] = streaming::lane_channel();
  auto [sink, source] = streaming::byte_channel();
  auto abandon = std::make_shared<streaming::IngressAbandon>();
  ByteLane lane = spawn_byte_lanes(io.get_executor(), std::move(out_tx), std::move(source), abandon);
  return Lane{std::move(out_rx), std::move(sink), std::move(abandon), std::move(lane)};
}

asio::awaitable<Result<Bytes, IoError>> read_all(ByteLaneReader& reader) {
  Bytes out;
  std::vector<std::uint8_t> buffer(3);  // small reads cut the bytes anywhere
  for (;;) {
    auto n = co_await reader.read_some(buffer);
    if (!n) co_return fail(n.error());
    if (*n == 0) co_return out;
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

void deliver(Lane& lane, Bytes chunk) { ASSERT_EQ(lane.incoming.chunks.try_send(chunk), runtime::TrySend::sent); }

TEST(ByteLane, ChunkBoundariesAreInvisibleAndACleanEndEndsTheData) {
  asio::io_context io;
  auto lane = make_lane(io);
  deliver(lane, {1, 2, 3});
  deliver(lane, {});
  deliver(lane, {4, 5, 6, 7, 8});
  std::exchange(lane.incoming.clean, {}).send(streaming::CleanEnd{});
  lane.incoming = {};
  auto got = test::run_coro(io, read_all(lane.lane.reader));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(ByteLane, ABrokenCallBreaksTheReader) {
  asio::io_context io;
  auto lane = make_lane(io);
  deliver(lane, {1, 2, 3});
  lane.incoming = {};  // the call ended without a clean end
  auto got = test::run_coro(io, read_all(lane.lane.reader));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, IoError::Kind::connection_reset);
}

TEST(ByteLane, WritesTravelInChunksOfAtMost16KiBThenTheEnd) {
  asio::io_context io;
  auto lane = make_lane(io);
  Bytes data(40000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 251);
  auto written = test::run_coro(io, lane.lane.writer.write(data));
  ASSERT_TRUE(written.has_value());
  lane.lane.writer.shutdown();
  auto chunks = test::run_coro(io, [](runtime::Receiver<LaneItem>& out) -> asio::awaitable<std::vector<LaneItem>> {
    std::vector<LaneItem> got;
    for (;;) {
      auto item = co_await out.recv();
      if (!item) co_return got;
      got.push_back(std::move(*item));
    }
  }(lane.outgoing));
  Bytes joined;
  for (const auto& chunk : chunks) {
    EXPECT_LE(chunk.size(), 16384u);
    joined.insert(joined.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(joined, data);
  EXPECT_FALSE(lane.abandon->abandoned());  // a shutdown is no failure
}

// An abort gives the call's data up before the lane ends, so the lane's end
// is never taken for the clean end of the data. The writer's abort handle
// does the same apart from the writer, while a write holds it waiting for
// room: that write fails.
TEST(ByteLane, AnAbortedWriterGivesTheDataUpAndLaterWritesFail) {
  for (const bool by_handle : {false, true}) {
    SCOPED_TRACE(by_handle ? "by the abort handle, a write waiting" : "by the writer");
    asio::io_context io;
    auto lane = make_lane(io);
    if (by_handle) {
      const ByteLaneAbort handle = lane.lane.writer.abort_handle();
      const Bytes big(1 << 20);  // more than the pipe and the lane hold
      std::optional<Result<void, IoError>> waiting;
      auto write = [&]() -> asio::awaitable<void> { waiting = co_await lane.lane.writer.write(big); };
      asio::co_spawn(io, write(), asio::detached);
      test::drain(io);
      ASSERT_FALSE(waiting.has_value());  // nobody takes the lane's chunks
      handle.abort();
      test::drain(io);
      ASSERT_TRUE(waiting.has_value());
      ASSERT_FALSE(waiting->has_value());
      EXPECT_EQ(waiting->error().kind, IoError::Kind::broken_pipe);
    } else {
      lane.lane.writer.abort();
    }
    EXPECT_TRUE(lane.abandon->abandoned());
    // The lane ends, after the chunks it had taken.
    while (test::run_coro(io, lane.outgoing.recv()).has_value()) {
    }
    const Bytes late{1};
    EXPECT_FALSE(test::run_coro(io, lane.lane.writer.write(late)).has_value());
  }
}

TEST(ByteLane, AWriterWhoseCallEndedGetsABrokenPipe) {
  asio::io_context io;
  auto lane = make_lane(io);
  lane.outgoing = {};  // the call ended: nobody frames the chunks any more
  const Bytes bytes{1, 2, 3};
  EXPECT_TRUE(test::run_coro(io, lane.lane.writer.write(bytes)).has_value());  // taken by the pipe
  test::drain(io);
  auto late = test::run_coro(io, lane.lane.writer.write(bytes));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind, IoError::Kind::broken_pipe);
}

// The call learns that nobody reads its output without waiting for more of
// it: dropping the reader releases the incoming channel at once.
TEST(ByteLane, DroppingTheReaderReleasesTheIncomingChannelAtOnce) {
  asio::io_context io;
  auto lane = make_lane(io);
  test::drain(io);
  { auto reader = std::move(lane.lane.reader); }
  test::drain(io);
  EXPECT_TRUE(lane.incoming.chunks.is_closed());
}

// What the writes accepted stays owed until the call's writer has written
// it, the end too; once the call's stream is lost nothing is owed, and a
// write fails at once with the cause, taking nothing.
TEST(ByteLane, WritesAreOwedUntilWrittenAndFailAtOnceOnceTheStreamIsLost) {
  asio::io_context io;
  auto lane = make_lane(io);
  const Bytes bytes(100, 7);
  ASSERT_TRUE(test::run_coro(io, lane.lane.writer.write(bytes)).has_value());
  EXPECT_TRUE(lane.abandon->held().any);
  EXPECT_EQ(lane.abandon->held().bytes, bytes.size());
  lane.abandon->written(bytes.size());
  EXPECT_FALSE(lane.abandon->held().any);
  EXPECT_EQ(lane.abandon->held().bytes, 0u);

  lane.abandon->lost("stream reset by peer with code 7");
  auto late = test::run_coro(io, lane.lane.writer.write(bytes));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind, IoError::Kind::broken_pipe);
  EXPECT_EQ(late.error().message, "stream reset by peer with code 7");
  test::drain(io);
  std::size_t framed = 0;
  while (auto chunk = lane.outgoing.try_recv()) framed += chunk->size();
  EXPECT_EQ(framed, bytes.size());
  lane.lane.writer.shutdown();
  EXPECT_FALSE(lane.abandon->held().any);
}

// A write given up while it waits for room owes only what the lane took
// before the give-up: the rest was never accepted.
TEST(ByteLane, AGivenUpWriteOwesOnlyWhatTheLaneTook) {
  asio::io_context io;
  auto lane = make_lane(io);
  auto [stop_tx, stop] = runtime::make_oneshot<bool>();
  runtime::OneshotReceiver<bool> stop_rx = std::move(stop);
  const Bytes big(1 << 20);  // more than the pipe and the lane hold
  std::optional<Result<LaneWrite, IoError>> outcome;
  auto write = [&]() -> asio::awaitable<void> { outcome = co_await lane.lane.writer.write_unless(big, stop_rx); };
  asio::co_spawn(io, write(), asio::detached);
  test::drain(io);
  ASSERT_FALSE(outcome.has_value());  // nobody takes the lane's chunks
  stop_tx.send(true);
  test::drain(io);
  ASSERT_TRUE(outcome && outcome->has_value());
  EXPECT_EQ(**outcome, LaneWrite::stopped);

  // Everything the lane took comes out; nothing after the give-up.
  std::size_t taken = 0;
  for (bool more = true; more;) {
    more = false;
    while (auto chunk = lane.outgoing.try_recv()) {
      taken += chunk->size();
      more = true;
    }
    test::drain(io);
  }
  ASSERT_GT(taken, 0u);
  ASSERT_LT(taken, big.size());
  EXPECT_EQ(lane.abandon->held().bytes, taken);
  lane.abandon->written(taken);
  EXPECT_FALSE(lane.abandon->held().any);
}

TEST(ByteLane, TheEndIsOwedUntilWritten) {
  asio::io_context io;
  auto lane = make_lane(io);
  lane.lane.writer.shutdown();
  EXPECT_TRUE(lane.abandon->held().any);
  lane.abandon->end_written();
  EXPECT_FALSE(lane.abandon->held().any);
}

// Writes under way hold their bytes from their call on; what is accepted
// comes out of the oldest hold, and is counted once, queued, until the
// stream has it. A hold let go with bytes left (its write given up) owes
// them no more.
TEST(ByteLane, HeldWritesCountEachByteOnce) {
  auto ingress = std::make_shared<streaming::IngressAbandon>();
  streaming::InputHold first(ingress, 300);
  streaming::InputHold second(ingress, 200);
  EXPECT_TRUE(ingress->held().any);
  EXPECT_EQ(ingress->held().bytes, 500u);
  ingress->accepted(350);  // all of the first, part of the second
  EXPECT_EQ(ingress->held().bytes, 500u);
  ingress->written(100);
  EXPECT_EQ(ingress->held().bytes, 400u);
  first.reset();
  EXPECT_EQ(ingress->held().bytes, 400u);
  second.reset();  // given up with 150 bytes untaken
  EXPECT_EQ(ingress->held().bytes, 250u);
  ingress->written(250);
  EXPECT_FALSE(ingress->held().any);

  streaming::InputHold file(ingress, 1000);
  file.set_bytes(40);  // only some of it is sent
  EXPECT_EQ(ingress->held().bytes, 40u);
  ingress->abandon();
  EXPECT_FALSE(ingress->held().any);
  EXPECT_EQ(ingress->held().bytes, 0u);
}

}  // namespace
}  // namespace ze::rpc_transport
