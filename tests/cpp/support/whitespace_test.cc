#include "support/whitespace.h"

#include <gtest/gtest.h>

#include <string>

namespace ze {
namespace {

struct TrimCase {
  std::string text;
  std::string trimmed;
};

class TrimUnicodeWhitespace : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimUnicodeWhitespace, TrimsWhiteSpaceFromBothEndsOnly) {
  EXPECT_EQ(trim_unicode_whitespace(GetParam().text), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimUnicodeWhitespace,
    ::testing::Values(TrimCase{"", ""}, TrimCase{" \t\r\n\v\f", ""}, TrimCase{" eu-west \n", "eu-west"},
                      TrimCase{"a b", "a b"},
                      // NEL, no-break space, ideographic space, line separator: two- and three-byte forms.
                      TrimCase{"\xC2\x85\xC2\xA0x\xE3\x80\x80\xE2\x80\xA8", "x"},
                      // Not White_Space: a zero-width space and a byte-order mark stay.
                      TrimCase{"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},
                      // A multi-byte letter next to the trimmed space is kept whole.
                      TrimCase{" caf\xC3\xA9 ", "caf\xC3\xA9"},
                      // Bytes that are not UTF-8 end the trim where they stand.
                      TrimCase{" \xFF ", "\xFF"}, TrimCase{" \xC0\xA0x", "\xC0\xA0x"}));

}  // namespace
}  // namespace ze
