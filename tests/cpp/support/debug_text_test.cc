/*
 * Pins the exact text of the debug forms: quoted strings and paths, lists built from them, and
 * optional values.
 */
#include "support/debug_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace ze::debug {
namespace {

TEST(DebugText, QuotedForms) {
  struct Case {
    std::string_view in;
    const char* text;
    const char* path;
  };
  // Valid UTF-8 is kept if it is visible, as with the e-acute, and escaped by code point if not,
  // as with U+200B; bytes that are not valid UTF-8 appear one by one as \xFF. The third row states
  // its length, 8, to include the final NUL.
  const Case cases[] = {
      {"plain", R"("plain")", R"("plain")"},
      {"a\\b\"c", R"("a\\b\"c")", R"("a\\b\"c")"},
      {std::string_view("t\tr\rn\nz\0", 8), R"("t\tr\rn\nz\0")", R"("t\tr\rn\nz\0")"},
      {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")", R"("\u{1b}[0m\u{7f}")"},
      {"caf\xC3\xA9 \xE2\x80\x8B", "\"caf\xC3\xA9 \\u{200b}\"", "\"caf\xC3\xA9 \\u{200b}\""},
      {"'single'", R"("'single'")", R"("'single'")"},
      {"src/\xFF\xFEx", R"("src/\xFF\xFEx")", R"("src/\xFF\xFEx")"},
      {"cut \xE2\x82", R"("cut \xE2\x82")", R"("cut \xE2\x82")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted(c.in), c.text);
    EXPECT_EQ(quoted_path(c.in), c.path);
  }
}

TEST(DebugText, ListAndOptionalForms) {
  EXPECT_EQ(list_form(std::vector<std::string>{}), "[]");
  EXPECT_EQ(list_form(std::vector<std::string>{"ls", "-l", "a b\n"}), R"(["ls", "-l", "a b\n"])");
  EXPECT_EQ(optional_form(std::nullopt), "None");
  EXPECT_EQ(optional_form(std::string("/work dir")), R"(Some("/work dir"))");
  // An empty string is still a value, so it stays distinct from None.
  EXPECT_EQ(optional_form(std::string()), R"(Some(""))");
}

}  // namespace
}  // namespace ze::debug
