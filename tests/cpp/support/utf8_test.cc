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

}  // namespace
}  // namespace ze
