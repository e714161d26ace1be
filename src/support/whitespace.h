// Unicode White_Space, for trimming what people type (region names,
// configuration names, installables).
#pragma once

#include <string_view>

namespace ze {

// Trims Unicode White_Space from both ends of UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace ze
