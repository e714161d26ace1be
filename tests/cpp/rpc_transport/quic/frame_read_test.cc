#include "rpc_transport/quic/frame_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace ze::quic {
namespace {

using Kind = FrameShortfall::Kind;

// Feeds `bytes` a few at a time, as a stream's packets would, then ends the
// stream when `fin`; "body:<text>" for a whole frame, else the shortfall.
std::string read_one(std::uint32_t limit, const std::vector<std::uint8_t>& bytes, bool fin, std::size_t piece) {
  FrameRead f;
  f.limit = limit;
  std::size_t at = 0;
  while (!f.outcome && at < bytes.size()) {
    const std::span<std::uint8_t> room = f.room(std::min(piece, bytes.size() - at));
    const std::size_t n = std::min({room.size(), piece, bytes.size() - at});
    std::memcpy(room.data(), bytes.data() + at, n);
    at += n;
    f.filled(n);
  }
  if (!f.outcome && fin) f.end_of_stream();
  if (!f.outcome) return "open";
  if (*f.outcome) return "body:" + std::string((*f.outcome)->begin(), (*f.outcome)->end());
  const FrameShortfall& s = f.outcome->error();
  switch (s.kind) {
    case Kind::too_large: return "too large:" + std::to_string(s.length);
    case Kind::end_in_length: return "end in length";
    case Kind::end_in_body: return "end in body:" + std::to_string(s.length);
    case Kind::failed: break;
  }
  return "failed";
}

std::vector<std::uint8_t> framed(std::uint32_t n, const std::string& body) {
  std::vector<std::uint8_t> out(4 + body.size());
  std::memcpy(out.data(), &n, 4);
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

struct Case {
  const char* what;
  std::uint32_t limit;
  std::vector<std::uint8_t> bytes;
  bool fin;
  std::string outcome;
};

TEST(FrameRead, ReadsOneFrameWhateverThePieces) {
  const Case cases[] = {
      {"whole", 16, framed(3, "abc"), false, "body:abc"},
      {"bytes after it stay", 16, framed(1, "xyz"), false, "body:x"},
      {"empty", 16, framed(0, ""), false, "body:"},
      {"at the limit", 3, framed(3, "abc"), false, "body:abc"},
      {"above the limit, before any body", 3, framed(4, ""), false, "too large:4"},
      {"above every limit", 0xFFFFFFFE, framed(0xFFFFFFFF, ""), false, "too large:4294967295"},
      {"no bytes yet", 16, {}, false, "open"},
      {"body still coming", 16, framed(3, "ab"), false, "open"},
      {"stream ends in the length", 16, {3, 0}, true, "end in length"},
      {"stream ends before a frame", 16, {}, true, "end in length"},
      {"stream ends in the body", 16, framed(3, "ab"), true, "end in body:3"},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {1, 2, 5, 1000}) {
      EXPECT_EQ(read_one(c.limit, c.bytes, c.fin, piece), c.outcome) << c.what << ", pieces of " << piece;
    }
  }
}

// A peer that names a large frame and sends little of it costs what it sent.
TEST(FrameRead, HoldsNoMoreThanTheBytesThatArrived) {
  FrameRead f;
  f.limit = 1 << 30;
  const auto head = framed(1 << 30, "");
  std::memcpy(f.room(4).data(), head.data(), 4);
  f.filled(4);
  EXPECT_EQ(f.body.capacity(), 0u);
  std::size_t sent = 0;
  for (std::size_t n : {10, 10, 100, 5}) {
    const auto room = f.room(n);
    ASSERT_EQ(room.size(), n);
    f.filled(n);
    sent += n;
    EXPECT_LE(f.body.capacity(), 2 * sent);
  }
  EXPECT_EQ(f.body.size(), sent);
  EXPECT_FALSE(f.outcome);
}

// A buffer kept across frames takes its floor once body bytes come, never
// for a length alone, and the frame read into it is the frame's bytes only.
TEST(FrameRead, TakesAKeptBuffersFloorOnlyWithBodyBytes) {
  FrameRead f;
  f.limit = 1 << 30;
  f.min_capacity = 64;
  f.body.assign(8, 0xEE);  // an earlier frame's bytes, cleared as a stream does
  f.body.clear();
  const std::size_t kept = f.body.capacity();
  const auto head = framed(1 << 30, "");
  std::memcpy(f.room(4).data(), head.data(), 4);
  f.filled(4);
  EXPECT_EQ(f.room(0).size(), 0u);
  EXPECT_EQ(f.body.capacity(), kept);
  const auto room = f.room(10);
  ASSERT_EQ(room.size(), 10u);
  std::memset(room.data(), 'x', 10);
  f.filled(10);
  EXPECT_GE(f.body.capacity(), 64u);
  EXPECT_EQ(std::string(f.body.begin(), f.body.end()), std::string(10, 'x'));
}

}  // namespace
}  // namespace ze::quic
