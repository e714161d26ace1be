/*
 * Feeds encoded HTTP/3 frames through FrameReader into a recording sink and checks that the frames
 * come out the same however the bytes are split, and that a refusal by the sink ends the feed. The
 * settings tests then pass payloads, either our own encoding or hand-built id and value pairs, to
 * parse_settings. They check what the result says about WebTransport support and which error code
 * a bad payload gets.
 */
#include "rpc_transport/quic/h3_frames.h"

#include <gtest/gtest.h>

#include "rpc_transport/quic/varint.h"

namespace ze::quic::h3 {
namespace {

// Records what the reader reports; payload pieces are joined per frame.
struct Recorder : FrameReader::Sink {
  // A header opens a new entry and later pieces go to the last one, so the reader must finish one
  // frame before it reports the next.
  struct Frame {
    std::uint64_t type;
    std::uint64_t length;
    std::vector<std::uint8_t> payload;
    bool complete = false;
    bool operator==(const Frame&) const = default;
  };
  std::vector<Frame> frames;
  // No frame read from the wire can match this default, because a QUIC varint holds at most 62
  // bits.
  std::uint64_t refuse_type = ~0ull;

  Result<void, H3Error> on_frame_header(std::uint64_t type, std::uint64_t length) override {
    if (type == refuse_type) return fail(H3Error{kFrameUnexpected, "refused"});
    frames.push_back({type, length, {}, false});
    return {};
  }
  Result<void, H3Error> on_frame_payload(std::uint64_t type, std::span<const std::uint8_t> piece,
                                         bool end) override {
    EXPECT_EQ(frames.back().type, type);
    EXPECT_FALSE(frames.back().complete);
    frames.back().payload.insert(frames.back().payload.end(), piece.begin(), piece.end());
    frames.back().complete = end;
    return {};
  }
};

std::vector<std::uint8_t> frame(std::uint64_t type, std::vector<std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  append_frame_header(out, type, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The sizes exercise different varint widths: length 3 takes one byte, 300 takes two, and 20000
// takes four, as does the unknown type.
std::vector<std::uint8_t> sample_stream() {
  std::vector<std::uint8_t> out;
  for (auto f : {frame(kFrameHeaders, {1, 2, 3}), frame(kFrameData, {}),
                 frame(0x2b603742, std::vector<std::uint8_t>(300, 7)),  // unknown, long type
                 frame(kFrameData, std::vector<std::uint8_t>(20000, 9))}) {
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

TEST(FrameReader, GivesTheSameFramesWhateverTheChunking) {
  const auto bytes = sample_stream();
  Recorder whole;
  FrameReader reader;
  ASSERT_TRUE(reader.feed(bytes, whole));
  EXPECT_TRUE(reader.at_frame_boundary());
  ASSERT_EQ(whole.frames.size(), 4u);
  EXPECT_EQ(whole.frames[1].length, 0u);
  EXPECT_TRUE(whole.frames[1].complete);  // an empty frame still ends
  EXPECT_EQ(whole.frames[3].payload.size(), 20000u);

  // Chunks of 1 split every multi-byte varint, while the first chunk of 1000 holds three whole
  // frames and the start of the fourth. Each size gets a new reader and recorder, since both keep
  // state between feeds.
  for (std::size_t chunk : {1, 2, 3, 7, 1000}) {
    Recorder pieces;
    FrameReader chunked;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      const auto part = std::span(bytes).subspan(at, std::min(chunk, bytes.size() - at));
      ASSERT_TRUE(chunked.feed(part, pieces));
    }
    EXPECT_EQ(pieces.frames, whole.frames) << "chunk " << chunk;
    EXPECT_TRUE(chunked.at_frame_boundary());
  }
}

// The frame is six bytes, one for type, one for length and four of payload, so the cuts at 1 to 5
// stop after the type, after the length and within the payload. The full length is left out
// because it ends on a boundary.
TEST(FrameReader, KnowsWhenTheStreamStopsInsideAFrame) {
  const auto bytes = frame(kFrameData, {1, 2, 3, 4});
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    Recorder r;
    FrameReader reader;
    ASSERT_TRUE(reader.feed(std::span(bytes).first(cut), r));
    EXPECT_FALSE(reader.at_frame_boundary()) << cut;
  }
}

// The DATA frame is accepted first; the empty SETTINGS frame is then refused at its header, and
// feed must hand back the sink's own code.
TEST(FrameReader, StopsAtTheSinksError) {
  Recorder r;
  r.refuse_type = kFrameSettings;
  FrameReader reader;
  auto bytes = frame(kFrameData, {1});
  const auto settings = frame(kFrameSettings, {});
  bytes.insert(bytes.end(), settings.begin(), settings.end());
  const auto result = reader.feed(bytes, r);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, kFrameUnexpected);
}

// Writes pairs in the order given, without checking them, so tests can build duplicates and
// forbidden values.
std::vector<std::uint8_t> settings_payload(std::initializer_list<Setting> settings) {
  std::vector<std::uint8_t> out;
  for (const Setting& s : settings) {
    varint::append(out, s.id);
    varint::append(out, s.value);
  }
  return out;
}

TEST(Settings, OurSettingsParseBackWithWebTransportSupport) {
  const auto sent = client_settings(grease_id(1234));
  const auto bytes = encode_settings_frame(sent);
  Recorder r;
  FrameReader reader;
  ASSERT_TRUE(reader.feed(bytes, r));
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.frames[0].type, kFrameSettings);
  const auto parsed = parse_settings(r.frames[0].payload);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->h3_datagram);
  EXPECT_TRUE(parsed->enable_webtransport);
  EXPECT_EQ(parsed->webtransport_max_sessions, 1u);
  EXPECT_EQ(parsed->wt_max_sessions, 1u);
  EXPECT_EQ(parsed->qpack_max_table_capacity, 0u);
  EXPECT_TRUE(parsed->supports_webtransport());
  EXPECT_EQ(parsed->upgrade_token(), "webtransport");
}

// Three peers: the first gains support through 0x2b603742, the second through kSettingWtEnabled,
// which also changes the token to "webtransport-h3". The third offers zero sessions and has no
// support, although it sends 0x33 as well.
TEST(Settings, PeerSettingsDecideSupportAndToken) {
  // What the simulator's server sends.
  auto p = parse_settings(settings_payload(
      {{0x1, 4096}, {0x7, 16}, {0x8, 1}, {0x21, 1}, {0x33, 1}, {0x2b603742, 1}}));
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->h3_datagram && p->connect_protocol && p->supports_webtransport());

  p = parse_settings(settings_payload({{0x33, 1}, {kSettingWtEnabled, 1}}));
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->supports_webtransport());
  EXPECT_EQ(p->upgrade_token(), "webtransport-h3");

  p = parse_settings(settings_payload({{0x33, 1}, {kSettingWtMaxSessions, 0}}));
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->supports_webtransport());
}

TEST(Settings, RefusesForbiddenSettings) {
  struct Bad {
    const char* what;
    std::vector<std::uint8_t> payload;
    std::uint64_t code;
  };
  // Id and value take one byte each here, so dropping the last byte leaves an id without its
  // value.
  auto truncated = settings_payload({{0x33, 1}});
  truncated.pop_back();
  // Well-formed pairs that break a rule give kSettingsError; a payload that ends inside a pair
  // gives kFrameError.
  const Bad cases[] = {
      {"duplicate", settings_payload({{0x33, 1}, {0x1, 0}, {0x33, 1}}), kSettingsError},
      {"HTTP/2 id 0x2", settings_payload({{0x2, 0}}), kSettingsError},
      {"HTTP/2 id 0x5", settings_payload({{0x5, 100}}), kSettingsError},
      {"H3_DATAGRAM of 2", settings_payload({{0x33, 2}}), kSettingsError},
      {"connect protocol of 5", settings_payload({{0x8, 5}}), kSettingsError},
      {"draft-02 setting of 2", settings_payload({{0x2b603742, 2}}), kSettingsError},
      {"truncated value", truncated, kFrameError},
      {"id alone", {0x33}, kFrameError},
  };
  for (const Bad& c : cases) {
    const auto r = parse_settings(c.payload);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().code, c.code) << c.what;
  }
}

// The known setting comes last, so the parser must step over both the id and the value of each
// unknown pair to reach it.
TEST(Settings, IgnoresUnknownAndGreaseIds) {
  const auto p = parse_settings(settings_payload({{grease_id(7), 99}, {0x4242, 3}, {0x33, 1}}));
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->h3_datagram);
}

}  // namespace
}  // namespace ze::quic::h3
