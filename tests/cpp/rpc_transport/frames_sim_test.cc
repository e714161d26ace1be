// The two readers of an RPC stream, lane frames and the open reply, on real
// QUIC streams: the simulator's echo endpoint sends back exactly the bytes a
// test writes, cut wherever the network cuts them.
#include <gtest/gtest.h>

#include "codec/fixtures.h"
#include "rpc_transport/client/open_stream.h"
#include "rpc_transport/rpc_sim.h"
#include "rpc_transport/stream_io.h"

namespace ze::rpc_transport {
namespace {

namespace asio = boost::asio;
using codec::fixtures::hex;
using codec::fixtures::to_hex;
using test::run_coro;
using test::sim;

class EchoedBytes : public test::SimTest {
 protected:
  // A stream whose receive half yields `bytes` and then the end of the
  // stream (or, with `finish` false, nothing more for as long as it is open).
  quic::Stream echoed(std::vector<std::uint8_t> bytes, bool finish = true) {
    if (!session.valid()) {
      auto tls = quic::TlsConfig::native_roots_and_ca_file({}, sim().ca_file);
      auto connected = run_coro(io, quic::connect(io, quic::ClientConfig{*tls}, quic::Target{sim().host, sim().port, "/echo"}));
      EXPECT_TRUE(connected) << connected.error().message;
      session = *connected;
    }
    auto stream = run_coro(io, [](quic::Session s, std::vector<std::uint8_t> b, bool fin) -> asio::awaitable<quic::Stream> {
      auto opened = co_await s.open_stream();
      if (!opened) throw std::runtime_error(opened.error().message);
      if (!b.empty()) {
        auto written = co_await opened->send.write(std::move(b));
        if (!written) throw std::runtime_error(written.error().message);
      }
      if (fin) opened->send.finish();
      co_return std::move(*opened);
    }(session, std::move(bytes), finish));
    return stream;
  }

  Result<LaneFrame, StreamError> read_frame(quic::Stream& stream, std::size_t limit = kMaxFrameLen) {
    return run_coro(io, read_lane_frame(stream.recv, limit));
  }

  // try_read_lane_frame, called where calls run (on the session's thread)
  // until what arrived decides the frame; nothing if that takes over 10 s.
  std::optional<Result<LaneFrame, StreamError>> try_frame(quic::Stream& stream, std::size_t limit = kMaxFrameLen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto got = run_coro(io, [](quic::RecvStream& recv, std::size_t max)
                                  -> asio::awaitable<std::optional<Result<LaneFrame, StreamError>>> {
        co_return try_read_lane_frame(recv, max);
      }(stream.recv, limit));
      if (got || std::chrono::steady_clock::now() > deadline) return got;
      test::drain(io, std::chrono::milliseconds(2));
    }
  }

  void TearDown() override {
    session = quic::Session();
    SimTest::TearDown();
  }

  quic::Session session;
};

TEST_F(EchoedBytes, LaneFramesAndTheirEnds) {
  struct Case {
    const char* name;
    const char* bytes;
    std::size_t limit;
    int lane;                 // the frame read, or -1 for an error
    const char* payload_hex;  // the frame's payload
    const char* error;        // the error's chain
  };
  const Case cases[] = {
      {"one byte is a frame with no payload", "01000000 00", kMaxFrameLen, 0, "", nullptr},
      {"trace lane", "03000000 ff aabb", kMaxFrameLen, 255, "aabb", nullptr},
      {"a frame at the limit", "05000000 02 01020304", 5, 2, "01020304", nullptr},
      {"clean end", "", kMaxFrameLen, -1, nullptr, "unexpected end of stream"},
      {"end inside the length", "0100", kMaxFrameLen, -1, nullptr, "unexpected end of stream"},
      {"zero length ends the frames", "00000000 01000000 00", kMaxFrameLen, -1, nullptr, "unexpected end of stream"},
      {"end inside the frame", "0a000000 07 0102", kMaxFrameLen, -1, nullptr, "frame I/O failed: early eof"},
      {"one past the limit", "06000000 02 0102030405", 5, -1, nullptr, "frame too large: 6 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quic::Stream stream = echoed(hex(c.bytes));
    auto frame = read_frame(stream, c.limit);
    if (c.lane >= 0) {
      ASSERT_TRUE(frame) << frame.error().chain();
      EXPECT_EQ(frame->lane, c.lane);
      EXPECT_EQ(to_hex(frame->payload), to_hex(hex(c.payload_hex)));
    } else {
      ASSERT_FALSE(frame);
      EXPECT_EQ(frame.error().chain(), c.error);
    }
  }
}

std::string describe(const Result<LaneFrame, StreamError>& frame) {
  if (!frame) return frame.error().chain();
  return "lane " + std::to_string(frame->lane) + ": " + to_hex(frame->payload);
}

// The stream's bytes after a read, to its end, or to its failure.
asio::awaitable<std::string> rest_of(quic::RecvStream& recv) {
  std::vector<std::uint8_t> rest;
  std::vector<std::uint8_t> buffer(256);
  for (;;) {
    auto n = co_await recv.read_some(buffer);
    if (!n) co_return to_hex(rest) + " then " + n.error().message;
    if (*n == 0) co_return to_hex(rest);
    rest.insert(rest.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

// A frame taken from the buffer and one awaited end alike, and leave the
// same bytes on the stream, whatever ends them.
TEST_F(EchoedBytes, TheTryAndTheAwaitedReadEndAlike) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t limit;
    const char* outcome;
    const char* rest;
  };
  const Case cases[] = {
      {"a frame, with more behind it", hex("02000000 00 07 | 01000000 ff"), kMaxFrameLen, "lane 0: 07",
       "01 00 00 00 ff"},
      {"zero length ends the frames", hex("00000000 01000000 00"), kMaxFrameLen, "unexpected end of stream",
       "01 00 00 00 00"},
      {"clean end", {}, kMaxFrameLen, "unexpected end of stream", ""},
      {"end inside the length", hex("0100"), kMaxFrameLen, "unexpected end of stream", ""},
      {"end inside the frame", hex("0a000000 07 0102"), kMaxFrameLen, "frame I/O failed: early eof", ""},
      {"one past the limit", hex("06000000 02 0102030405"), 5, "frame too large: 6 bytes", "02 01 02 03 04 05"},
      {"reset by the peer", {'!', 'r', 'e', 's', 'e', 't'}, kMaxFrameLen,
       "frame I/O failed: stream reset by peer with code 7", " then stream reset by peer with code 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quic::Stream tried = echoed(c.bytes);
    auto taken = try_frame(tried, c.limit);
    ASSERT_TRUE(taken);
    EXPECT_EQ(describe(*taken), c.outcome);
    EXPECT_EQ(run_coro(io, rest_of(tried.recv)), c.rest);

    quic::Stream awaited = echoed(c.bytes);
    EXPECT_EQ(describe(read_frame(awaited, c.limit)), c.outcome);
    EXPECT_EQ(run_coro(io, rest_of(awaited.recv)), c.rest);
  }
}

TEST_F(EchoedBytes, ATruncatedFrameIsAnIoErrorOfTheEarlyEofKind) {
  quic::Stream stream = echoed(hex("0a000000 07 0102"));
  auto frame = read_frame(stream);
  ASSERT_FALSE(frame);
  const auto* io_error = frame.error().as<stream_error::Io>();
  ASSERT_NE(io_error, nullptr);
  EXPECT_EQ(io_error->source.kind, IoError::Kind::unexpected_eof);
  EXPECT_TRUE(is_retryable_stream_error(frame.error()));
}

TEST_F(EchoedBytes, FramesFollowEachOtherWithNothingBetween) {
  quic::Stream stream = echoed(hex("01000000 00 | 03000000 ff 0102 | 02000000 01 09"));
  std::vector<std::pair<int, std::string>> got;
  for (;;) {
    auto frame = read_frame(stream);
    if (!frame) {
      EXPECT_TRUE(frame.error().as<stream_error::UnexpectedEof>()) << frame.error().chain();
      break;
    }
    got.emplace_back(frame->lane, to_hex(frame->payload));
  }
  const std::vector<std::pair<int, std::string>> expected = {{0, ""}, {255, "01 02"}, {1, "09"}};
  EXPECT_EQ(got, expected);
}

// 64 MiB + 1 announced: refused before a byte of the frame is read, so what
// follows the length is still on the stream.
TEST_F(EchoedBytes, ALengthPastSixtyFourMebibytesIsRefusedUnread) {
  quic::Stream stream = echoed(hex("01000004 | 00 0102 03"));
  auto frame = read_frame(stream);
  ASSERT_FALSE(frame);
  const auto* too_large = frame.error().as<stream_error::TooLarge>();
  ASSERT_NE(too_large, nullptr);
  EXPECT_EQ(too_large->size, 67108865u);
  EXPECT_EQ(frame.error().to_string(), "frame too large: 67108865 bytes");
  EXPECT_FALSE(is_retryable_stream_error(frame.error()));

  std::vector<std::uint8_t> rest(4);
  auto read = run_coro(io, read_exact(stream.recv, rest));
  ASSERT_TRUE(read);
  EXPECT_EQ(to_hex(rest), "00 01 02 03");
}

// Exactly 64 MiB is within the limit: the reader takes it and waits for
// the bytes, which here end early.
TEST_F(EchoedBytes, ALengthOfSixtyFourMebibytesIsRead) {
  quic::Stream stream = echoed(hex("00000004 | 00 0102"));
  auto frame = read_frame(stream);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().chain(), "frame I/O failed: early eof");
}

TEST_F(EchoedBytes, OpenReplies) {
  struct Case {
    const char* name;
    const char* bytes;
    std::uint32_t limit;
    const char* error;  // nullptr: the smallest accepted reply
  };
  const Case cases[] = {
      {"smallest accepted reply", "0e000000 02 01000000 00000000 01000000 01", wire::kMaxOpenResponseLen, nullptr},
      {"reply at the limit", "0e000000 02 01000000 00000000 01000000 01", 14, nullptr},
      {"one past the limit", "0e000000 02 01000000 00000000 01000000 01", 13,
       "stream open message too large: 14 bytes"},
      {"16 MiB + 1", "01000001 02", wire::kMaxOpenResponseLen, "stream open message too large: 16777217 bytes"},
      {"empty reply", "00000000", wire::kMaxOpenResponseLen,
       "failed to decode stream open message: codec message is empty — no version byte"},
      {"end inside the length", "0e00", wire::kMaxOpenResponseLen, "stream open message ended unexpectedly"},
      {"end inside the reply", "0e000000 02 0100", wire::kMaxOpenResponseLen, "stream open message ended unexpectedly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quic::Stream stream = echoed(hex(c.bytes));
    auto reply = run_coro(io, read_open_response(stream.recv, c.limit));
    if (!c.error) {
      ASSERT_TRUE(reply) << reply.error().to_string();
      EXPECT_TRUE(reply->accepted);
      EXPECT_FALSE(reply->detail || reply->datagram_flow_id || reply->rejection);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().to_string(), c.error);
    }
  }
}

// The open reply and the first lane frame may arrive in one packet; the
// reply reader must leave the frame on the stream.
TEST_F(EchoedBytes, TheOpenReplyReaderStopsAtItsLastByte) {
  quic::Stream stream = echoed(hex("0e000000 02 01000000 00000000 01000000 01 | 02000000 00 07"));
  auto reply = run_coro(io, read_open_response(stream.recv, wire::kMaxOpenResponseLen));
  ASSERT_TRUE(reply);
  auto frame = read_frame(stream);
  ASSERT_TRUE(frame) << frame.error().chain();
  EXPECT_EQ(frame->lane, 0);
  EXPECT_EQ(to_hex(frame->payload), "07");
}

}  // namespace
}  // namespace ze::rpc_transport
