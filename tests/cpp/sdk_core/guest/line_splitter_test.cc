#include "sdk_core/guest/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ze::core::guest {
namespace {

std::vector<std::string> split(const std::vector<std::string>& chunks, bool end = true) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  for (const auto& c : chunks) {
    splitter.push(std::span(reinterpret_cast<const std::uint8_t*>(c.data()), c.size()));
    while (auto line = splitter.pop()) lines.push_back(*line);
  }
  if (end) splitter.finish();
  while (auto line = splitter.pop()) lines.push_back(*line);
  return lines;
}

struct SplitCase {
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
};

class Splitter : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Splitter, CutsLinesAsTheyComplete) { EXPECT_EQ(split(GetParam().chunks), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Splitter,
    ::testing::Values(SplitCase{{"ab", "c\nd"}, {"abc", "d"}}, SplitCase{{"a\r\n"}, {"a"}}, SplitCase{{"a\n"}, {"a"}},
                      SplitCase{{"a\r\r\n"}, {"a\r"}}, SplitCase{{"\n\n"}, {"", ""}},
                      SplitCase{{"a\rb\n"}, {"a\rb"}}, SplitCase{{"x\r"}, {"x\r"}}, SplitCase{{}, {}},
                      SplitCase{{"a\r\nb\n"}, {"a", "b"}}, SplitCase{{"par", "tial\nrest"}, {"partial", "rest"}},
                      // A character split across chunks is whole; bad bytes are replaced per line.
                      SplitCase{{"\xC3", "\xA9\n"}, {"\xC3\xA9"}}, SplitCase{{"\xFF\x41\n"}, {"\xEF\xBF\xBD" "A"}},
                      // The CR of a CRLF split across chunks is still dropped.
                      SplitCase{{"a\r", "\nb"}, {"a", "b"}}));

TEST(Splitter, HandsOutLinesOnlyWhenTheirLineFeedArrives) {
  LineSplitter splitter;
  const std::string first = "one\ntw";
  splitter.push(std::span(reinterpret_cast<const std::uint8_t*>(first.data()), first.size()));
  EXPECT_EQ(splitter.pop(), "one");
  EXPECT_EQ(splitter.pop(), std::nullopt);
  const std::string second = "o\n";
  splitter.push(std::span(reinterpret_cast<const std::uint8_t*>(second.data()), second.size()));
  EXPECT_EQ(splitter.pop(), "two");
}

TEST(Splitter, CutsALineThatOutgrowsTheLimitWithoutSplittingACharacter) {
  const std::size_t max = LineSplitter::kMaxLine;
  // Exactly the limit, then its line end: one line, nothing cut, however
  // the end arrives.
  struct Whole {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const std::string y(max, 'y');
  const Whole ends[] = {
      {{y + "\nnext\n"}, {y, "next"}},
      {{y + "\r\n", "next\n"}, {y, "next"}},
      {{y + "\r", "\nnext\n"}, {y, "next"}},
      {{y, "\r", "\n"}, {y}},
      // A CR not followed by LF is the line's own byte: past the limit.
      {{y + "\rz\n"}, {y, "\rz"}},
      {{y + "\r"}, {y, "\r"}},
      {{y + "y\r\n"}, {y, "y"}},
  };
  for (std::size_t i = 0; i < std::size(ends); ++i) {
    SCOPED_TRACE(i);  // the lines themselves are too long to print
    auto lines = split(ends[i].chunks);
    ASSERT_EQ(lines.size(), ends[i].lines.size());
    EXPECT_TRUE(lines == ends[i].lines);
  }

  // One byte past it, fed in pieces: cut at the limit, the rest follows.
  std::vector<std::string> pieces(4, std::string(max / 4, 'b'));
  pieces.push_back("cd\n");
  auto cut = split(pieces);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0], std::string(max, 'b'));
  EXPECT_EQ(cut[1], "cd");

  // A three-byte character across the limit moves the cut back to its lead byte.
  const std::string euro = "\xE2\x82\xAC";
  auto moved = split({std::string(max - 1, 'e') + euro + "tail"}, false);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0], std::string(max - 1, 'e'));
  auto rest = split({std::string(max - 1, 'e') + euro + "tail"});
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[1], euro + "tail");

  // Invalid bytes at the limit are cut where they are.
  auto invalid = split({std::string(max - 1, 'f') + "\x80\x80\x80\x80"});
  ASSERT_EQ(invalid.size(), 2u);
  EXPECT_EQ(invalid[0], std::string(max - 1, 'f') + "\xEF\xBF\xBD");

  // Several limits' worth in one chunk.
  auto many = split({std::string(2 * max + 5, 'g')});
  ASSERT_EQ(many.size(), 3u);
  EXPECT_EQ(many[2].size(), 5u);
}

}  // namespace
}  // namespace ze::core::guest
