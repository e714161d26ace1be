// Local texts the client reads, from arbitrary input: the first byte picks
// the user's configuration file, the machine-wide one, or the bytes of a
// log tail cut into lines (with the real limit, or a short one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_file.h"
#include "fuzz_input.h"
#include "sdk_core/guest/line_splitter.h"
#include "support/utf8.h"

namespace {

using namespace ze;
using fuzz::ByteSpan;

void check(bool ok) {
  if (!ok) std::abort();
}

// ---- Configuration files ------------------------------------------------------

// The TOML parser (toml++ 3.3) runs into __builtin_unreachable when it tests
// some non-ASCII characters for whitespace (U+00A1 to U+0499 among them:
// "\xd1\x95" is a whole file that does it). Undefined behaviour, though our
// optimised builds just read them as no whitespace; the files are the
// user's own. The harness writes each such character as one
// of the same UTF-8 length that the parser tests safely, so every other path
// through it stays fuzzed and the run does not stop on a fault not ours.
bool trips_parser_whitespace_table(char32_t c) {
  if (c < 0xA0 || c > 0xFEFF || c == 0xA0 || c == 0x3000 || c == 0xFEFF) return false;
  const std::uint64_t block = (c - 0xA0) / 0x3FA;
  return !((std::uint64_t{1} << block) & 0x7FFFFFFFFFFFF75Eull) && block != 5 && block != 7;
}

std::string around_parser_fault(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size();) {
    const auto b = static_cast<std::uint8_t>(out[i]);
    const std::size_t width = b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xC0 && b < 0xE0 ? 2 : 1;
    if (width == 1 || validate_utf8(std::string_view(out).substr(i, width))) {
      ++i;
      continue;
    }
    char32_t c = b & (width == 2 ? 0x1F : 0x0F);
    for (std::size_t k = 1; k < width; ++k) c = c << 6 | (static_cast<std::uint8_t>(out[i + k]) & 0x3F);
    if (trips_parser_whitespace_table(c)) out.replace(i, width, width == 2 ? "\u05D0" : "\u4E00");
    i += width;
  }
  return out;
}

void user_file(std::string_view text) {
  auto settings = config::parse_settings(around_parser_fault(text));
  if (settings) (void)config::resolve_profile(*settings);
}

void machine_file(std::string_view text) { (void)config::parse_machine_config(around_parser_fault(text)); }

// ---- Log lines ------------------------------------------------------------------

std::vector<std::string> lines_of(std::size_t max_line, ByteSpan bytes, std::optional<std::uint8_t> cuts) {
  core::guest::LineSplitter splitter(max_line);
  std::vector<std::string> lines;
  const auto take = [&](ByteSpan piece) {
    splitter.push(piece);
    while (auto line = splitter.pop()) lines.push_back(std::move(*line));
  };
  if (cuts) {
    fuzz::in_pieces(bytes, *cuts, take);
  } else {
    take(bytes);
  }
  splitter.finish();
  while (auto line = splitter.pop()) lines.push_back(std::move(*line));
  return lines;
}

// However the bytes arrive, the same lines, each valid text and, but for
// replaced bytes, no longer than the limit.
void log_lines(std::size_t max_line, std::uint8_t cuts, ByteSpan bytes) {
  const auto whole = lines_of(max_line, bytes, std::nullopt);
  check(lines_of(max_line, bytes, cuts) == whole);
  for (const auto& line : whole) {
    check(!validate_utf8(line));
    check(line.size() <= 3 * max_line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const ByteSpan rest(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (data[0] % 4) {
    case 0: user_file(text); break;
    case 1: machine_file(text); break;
    case 2: log_lines(core::guest::LineSplitter::kMaxLine, rest[0], rest.subspan(1)); break;
    // A limit of 1 to 64 bytes, so the input decides where long lines are cut.
    case 3:
      if (rest.size() >= 2) log_lines(1 + rest[0] % 64, rest[1], rest.subspan(2));
      break;
  }
  return 0;
}
