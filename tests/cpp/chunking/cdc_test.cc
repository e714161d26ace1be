/*
 * Checks content-defined chunking from the window formula up to the streaming interface. The
 * parameterised tests run once for each instruction level the processor supports, with the level
 * forced before a test and put back to the detected one after it. Fixed expected sizes pin the cut
 * rule, a comparison with the scalar search pins the vector code, and the whole-buffer result in
 * turn serves as the reference for streamed input. Random data comes from fixed seeds, so a
 * failure can be repeated.
 */
#include "chunking/cdc.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ze {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kWindow = cdc_window(kCdcParams.window_param);

std::vector<CdcLevel> levels_here() {
  std::vector<CdcLevel> levels;
  for (CdcLevel level : {CdcLevel::avx512, CdcLevel::avx2, CdcLevel::scalar}) {
    // Relies on the enum running from the most capable level to the least: a level that compares
    // below the detected one needs instructions this processor lacks, and forcing it could crash
    // the test.
    if (level >= cdc_detected_level()) levels.push_back(level);
  }
  return levels;
}

std::string name_of(CdcLevel level) {
  switch (level) {
    case CdcLevel::avx512: return "avx512";
    case CdcLevel::avx2: return "avx2";
    case CdcLevel::scalar: return "scalar";
  }
  return "?";
}

// Runs every test body under each level this processor supports.
class CdcAtLevel : public testing::TestWithParam<CdcLevel> {
 protected:
  void SetUp() override { cdc_force_level_for_testing(GetParam()); }
  // The forced level outlives the test object, so without this the tests that are not
  // parameterised would run at whatever level came last.
  void TearDown() override { cdc_force_level_for_testing(cdc_detected_level()); }
};

Bytes random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

std::vector<std::uint64_t> lengths(const std::vector<ChunkRange>& ranges) {
  std::vector<std::uint64_t> out;
  for (const auto& r : ranges) out.push_back(r.length);
  return out;
}

// The results fit the parameter less 256, rounded down to a multiple of 16: 300 leaves 44, which
// gives 32. At 256 nothing is left and the floor of 16 applies, while 255 gives 0.
TEST(CdcWindow, DerivedFromTheWindowParameter) {
  EXPECT_EQ(cdc_window(65536), 65280u);
  EXPECT_EQ(cdc_window(255), 0u);
  EXPECT_EQ(cdc_window(256), 16u);  // at least one block of 16
  EXPECT_EQ(cdc_window(300), 32u);
}

TEST_P(CdcAtLevel, ChunkSizesOfShapedBuffers) {
  struct Case {
    std::string name;
    Bytes data;
    std::vector<std::uint64_t> expected;
  };
  // Each step comes 60000 bytes after the last, sooner than the window of 65280 can close. After
  // the step at 240000 the window would close at 305280, past the limit of 262144, so the cut is
  // forced there and 37856 bytes remain.
  Bytes steps(300000, 0);
  steps[60000] = 1;
  steps[120000] = 2;
  steps[180000] = 3;
  steps[240000] = 4;
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"one byte", Bytes(1, 7), {1}},
      {"at min size", Bytes(16384, 9), {16384}},
      {"below the window", random_bytes(65280, 1), {65280}},
      // The maximum never moves: every cut is one window after the start.
      {"equal bytes", Bytes(300000, 5), {65280, 65280, 65280, 65280, 38880}},
      // The maximum moves before each window closes: no cut in the region.
      {"rising steps", steps, {262144, 300000 - 262144}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lengths(cdc_chunk(c.data, kCdcParams)), c.expected) << c.name;
  }
}

TEST_P(CdcAtLevel, RangesCoverRandomDataWithinTheBounds) {
  const Bytes data = random_bytes(3 << 20, 2);
  const auto ranges = cdc_chunk(data, kCdcParams);
  std::uint64_t pos = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    ASSERT_EQ(ranges[i].offset, pos);
    // The last range is exempt because it ends where the data ends, which may be before a full
    // window.
    if (i + 1 < ranges.size()) {
      EXPECT_GE(ranges[i].length, kWindow);
      EXPECT_LE(ranges[i].length, kCdcParams.max_size);
    }
    pos += ranges[i].length;
  }
  EXPECT_EQ(pos, data.size());
}

// Maxima placed right at the vector block edges (m + 32k, m + 64k) and in the
// tail after the last whole block must move the search exactly as the
// scalar rule does.
TEST_P(CdcAtLevel, EveryLevelCutsLikeTheScalarSearch) {
  std::vector<Bytes> inputs = {random_bytes(1 << 20, 3), Bytes(600000, 0xff)};
  Bytes edges(700000, 10);
  // The stride is a multiple of 32, so each raised byte lies on a block edge and is larger by just
  // one than the byte a block earlier. The first is at index 32 and becomes 11 against 10.
  for (std::size_t i = 32; i < edges.size(); i += 32 * 997) edges[i] = edges[i - 32] + 1;
  for (std::size_t i = 64; i < edges.size(); i += 64 * 1531) edges[i] = 200;
  edges[kWindow] = 250;       // the last byte of the first window
  edges[kWindow - 8] = 249;   // inside the tail of 16 bytes past the last block of 32
  inputs.push_back(edges);
  Bytes low_runs = random_bytes(800000, 4);
  for (auto& b : low_runs) b &= 0x0f;  // many ties with the running maximum
  inputs.push_back(low_runs);

  for (const auto& data : inputs) {
    for (std::uint32_t min_size : {16384u, 70000u, 200000u}) {  // restarts above the window
      // The odd stride moves the start to different alignments, so the planted maxima fall at
      // varying places within the vector blocks.
      for (std::size_t start = 0; start < data.size(); start += 50021) {
        const std::size_t size = std::min<std::size_t>(262144, data.size() - start);
        std::span<const std::uint8_t> region(data.data() + start, size);
        // The left side uses the level forced in SetUp, and the right side calls the scalar search
        // directly, whatever level is set.
        ASSERT_EQ(cdc_find_cut(region, kWindow, min_size),
                  cdc_find_cut_scalar(region, kWindow, min_size))
            << "start " << start << " min_size " << min_size;
      }
    }
  }
}

// Cuts must not depend on how the input was split, from single bytes up to one push of everything.
// Chunks may come out of push() or finish(), so both are gathered in order before comparing.
TEST_P(CdcAtLevel, StreamedPiecesMatchTheWholeBufferChunking) {
  const Bytes data = random_bytes(2'500'000, 5);
  const auto whole = cdc_chunk(data, kCdcParams);
  for (std::size_t piece : {std::size_t{1}, std::size_t{4096}, std::size_t{100000},
                            std::size_t{524288}, data.size()}) {
    StreamingChunker chunker;
    std::vector<ChunkPiece> pieces;
    for (std::size_t pos = 0; pos < data.size(); pos += piece) {
      const std::size_t size = std::min(piece, data.size() - pos);
      for (auto& p : chunker.push({data.data() + pos, size})) pieces.push_back(std::move(p));
    }
    for (auto& p : chunker.finish()) pieces.push_back(std::move(p));
    ASSERT_EQ(pieces.size(), whole.size()) << "pieces of " << piece;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].offset, whole[i].offset);
      ASSERT_EQ(pieces[i].bytes.size(), whole[i].length);
      EXPECT_TRUE(std::equal(pieces[i].bytes.begin(), pieces[i].bytes.end(),
                             data.begin() + static_cast<std::ptrdiff_t>(whole[i].offset)));
    }
    // The first finish() handed out what was held, so a second one must not repeat the tail.
    EXPECT_TRUE(chunker.finish().empty());
  }
}

// The generator makes the level name part of the test name, which must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Levels, CdcAtLevel, testing::ValuesIn(levels_here()),
                         [](const auto& info) { return name_of(info.param); });

TEST(StreamingChunker, HoldsShortStreamsUntilFinish) {
  StreamingChunker empty;
  EXPECT_TRUE(empty.finish().empty());

  StreamingChunker chunker;
  const Bytes data = random_bytes(400000, 6);  // under the 512 KiB flush threshold
  EXPECT_TRUE(chunker.push(data).empty());
  const auto pieces = chunker.finish();
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces.back().offset + pieces.back().bytes.size(), data.size());
}

// With chunks of at most 262144 bytes, 1 MiB has at least four, so a count of 2 proves that the
// walk ended at the failure and did not merely run out of data.
TEST(CdcSplit, TheFirstFailureStopsTheWalk) {
  const Bytes data = random_bytes(1 << 20, 7);
  int calls = 0;
  Result<void, std::string> r =
      cdc_split<std::string>(data, kCdcParams, [&](std::uint64_t, std::uint64_t) {
        return ++calls == 2 ? Result<void, std::string>(fail(std::string("stop")))
                            : Result<void, std::string>{};
      });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "stop");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace ze
