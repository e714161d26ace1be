#include "support/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace ze {
namespace {

struct LossyCase {
  std::string bytes;
  std::string text;
};

class LossyUtf8 : public ::testing::TestWithParam<LossyCase> {};

TEST_P(LossyUtf8, ReplacesEachMaximalIllFormedSubpartOnce) {
  EXPECT_EQ(lossy_utf8(GetParam().bytes), GetParam().text);
}

const std::string kBad = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, LossyUtf8,
    ::testing::Values(LossyCase{"", ""}, LossyCase{"plain ascii, longer than eight", "plain ascii, longer than eight"},
                      LossyCase{"caf\xC3\xA9", "caf\xC3\xA9"}, LossyCase{"\xFF", kBad},
                      LossyCase{"\xFF\x41", kBad + "A"},
                      // A truncated three-byte sequence is one subpart, then the byte that broke it.
                      LossyCase{"\xE2\x82\x41", kBad + "A"},
                      // Cut at the end: one replacement for the whole prefix.
                      LossyCase{"a\xF0\x9F\x98", "a" + kBad},
                      // A lone continuation byte, a surrogate and an overlong form.
                      LossyCase{"\x80x", kBad + "x"}, LossyCase{"\xED\xA0\x80", kBad + kBad + kBad},
                      LossyCase{"\xC0\xAF", kBad + kBad}, LossyCase{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}));

struct DecodeCase {
  std::string bytes;
  std::size_t at;
  char32_t value;      // when valid
  std::size_t length;  // 0: not one whole valid sequence
};

class DecodeUtf8At : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8At, DecodesOneWholeSequenceOrNone) {
  const DecodeCase& c = GetParam();
  const DecodedCodePoint got = decode_utf8_at(c.bytes, c.at);
  EXPECT_EQ(got.length, c.length);
  if (c.length != 0) EXPECT_EQ(got.value, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUtf8At,
    ::testing::Values(DecodeCase{"a", 0, U'a', 1}, DecodeCase{"caf\xC3\xA9", 3, U'\u00E9', 2},
                      DecodeCase{"\xE2\x80\xA8", 0, U'\u2028', 3}, DecodeCase{"\xF0\x9F\x98\x80", 0, U'\U0001F600', 4},
                      DecodeCase{"\xF4\x8F\xBF\xBF", 0, U'\U0010FFFF', 4},
                      // A stray continuation byte, a lead byte no sequence has, a broken continuation.
                      DecodeCase{"\x80", 0, 0, 0}, DecodeCase{"\xFF", 0, 0, 0}, DecodeCase{"\xE2\x82\x41", 0, 0, 0},
                      // Cut short, overlong, a surrogate, past U+10FFFF.
                      DecodeCase{"\xF0\x9F\x98", 0, 0, 0}, DecodeCase{"\xC0\xAF", 0, 0, 0},
                      DecodeCase{"\xED\xA0\x80", 0, 0, 0}, DecodeCase{"\xF4\x90\x80\x80", 0, 0, 0}));

}  // namespace
}  // namespace ze
