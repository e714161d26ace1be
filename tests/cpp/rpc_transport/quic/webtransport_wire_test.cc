#include "rpc_transport/quic/webtransport_wire.h"

#include <gtest/gtest.h>

#include "rpc_transport/quic/h3_frames.h"
#include "rpc_transport/quic/varint.h"

namespace ze::quic::wt {
namespace {

TEST(AppErrorCodes, RoundTripAndSkipGrease) {
  for (std::uint32_t n : {0u, 1u, 7u, 0x1du, 0x1eu, 0x1fu, 0x3cu, 0xffu, 0x10000u, 0xffffffffu}) {
    const std::uint64_t code = app_error_to_http(n);
    EXPECT_NE((code - 0x21) % 0x1f, 0u) << "n=" << n << " landed on a GREASE code";
    EXPECT_EQ(http_to_app_error(code), n) << n;
  }
  EXPECT_EQ(app_error_to_http(0), kFirstAppErrorCode);
  EXPECT_EQ(app_error_to_http(0x1e), kFirstAppErrorCode + 0x1f);  // one GREASE code skipped

  // Every code of the range is either GREASE or some n's code.
  for (std::uint64_t code = kFirstAppErrorCode; code < kFirstAppErrorCode + 200; ++code) {
    const auto n = http_to_app_error(code);
    if ((code - 0x21) % 0x1f == 0) {
      EXPECT_FALSE(n) << code;
    } else {
      ASSERT_TRUE(n) << code;
      EXPECT_EQ(app_error_to_http(*n), code);
    }
  }
  EXPECT_FALSE(http_to_app_error(0x10c));  // H3_REQUEST_CANCELLED is no application error
  EXPECT_FALSE(http_to_app_error(kFirstAppErrorCode - 1));
}

TEST(StreamHeader, IsTheSignalThenTheSessionId) {
  EXPECT_EQ(bidi_stream_header(0), (std::vector<std::uint8_t>{0x40, 0x41, 0x00}));
  EXPECT_EQ(bidi_stream_header(100), (std::vector<std::uint8_t>{0x40, 0x41, 0x40, 100}));
}

// The capsules carried by a sequence of DATA frames, fed `chunk` bytes at a
// time as they would arrive.
Result<std::vector<CapsuleReader::Capsule>, h3::H3Error> read_capsules(
    const std::vector<std::uint8_t>& data, std::size_t chunk) {
  CapsuleReader reader;
  std::vector<CapsuleReader::Capsule> out;
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    auto r = reader.feed(std::span(data).subspan(at, std::min(chunk, data.size() - at)), out);
    if (!r) return fail(r.error());
  }
  EXPECT_TRUE(reader.at_capsule_boundary());
  return out;
}

// The capsule bytes inside a DATA frame from close_session_frame.
std::vector<std::uint8_t> frame_payload(const std::vector<std::uint8_t>& frame) {
  const auto type = varint::read(frame);
  const auto len = varint::read(std::span(frame).subspan(type->size));
  EXPECT_EQ(type->value, h3::kFrameData);
  return {frame.begin() + static_cast<std::ptrdiff_t>(type->size + len->size), frame.end()};
}

TEST(Capsules, CloseSessionRoundTripsAndUnknownCapsulesAreSkipped) {
  std::vector<std::uint8_t> data;
  // A GREASE capsule with a long body first: skipped without being kept.
  varint::append(data, h3::grease_id(3));
  varint::append(data, 5000);
  data.insert(data.end(), 5000, 0xee);
  const auto close = frame_payload(close_session_frame(7, "bye now"));
  data.insert(data.end(), close.begin(), close.end());

  for (std::size_t chunk : {1, 3, 64, 100000}) {
    const auto capsules = read_capsules(data, chunk);
    ASSERT_TRUE(capsules) << chunk;
    ASSERT_EQ(capsules->size(), 1u);
    EXPECT_EQ((*capsules)[0].type, kCapsuleCloseSession);
    const auto parsed = parse_close_session((*capsules)[0].value);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->code, 7u);
    EXPECT_EQ(parsed->reason, "bye now");
  }
}

TEST(Capsules, CloseReasonIsCutAtAUtf8Boundary) {
  std::string reason(1023, 'a');
  reason += "\xc3\xa9";  // a two-byte character straddling the 1024-byte limit
  const auto payload = frame_payload(close_session_frame(1, reason));
  const auto capsules = read_capsules(payload, payload.size());
  ASSERT_TRUE(capsules);
  const auto parsed = parse_close_session((*capsules)[0].value);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->reason, std::string(1023, 'a'));
}

TEST(Capsules, RejectsMalformedSessionCapsules) {
  // A close capsule too short for its code.
  EXPECT_FALSE(parse_close_session(std::vector<std::uint8_t>{0, 0, 1}));
  // A close capsule announcing more than any reason may take: refused before
  // it is buffered.
  std::vector<std::uint8_t> data;
  varint::append(data, kCapsuleCloseSession);
  varint::append(data, 1u << 30);
  const auto r = read_capsules(data, data.size());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, h3::kMessageError);
}

TEST(Datagrams, CarryTheQuarterStreamId) {
  const std::vector<std::uint8_t> payload{1, 2, 3};
  const auto d = encode_datagram(400, payload);  // quarter id 100 needs two bytes
  EXPECT_EQ(d, (std::vector<std::uint8_t>{0x40, 100, 1, 2, 3}));
  const auto parsed = parse_datagram(d);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->quarter_stream_id, 100u);
  EXPECT_EQ(std::vector<std::uint8_t>(parsed->payload.begin(), parsed->payload.end()), payload);
  EXPECT_FALSE(parse_datagram(std::vector<std::uint8_t>{0x40}));
  EXPECT_FALSE(parse_datagram({}));
}

}  // namespace
}  // namespace ze::quic::wt
