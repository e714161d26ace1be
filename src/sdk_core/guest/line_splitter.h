// Cutting a byte stream into text lines, as a log tail hands them out.
// A plain value type: one owner, no I/O, no locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>

namespace ze::core::guest {

// Cuts bytes into lines: at each LF, one CR before it dropped; each line
// decoded lossily once it is cut, so a character split across chunks
// comes out whole. A line that grows past the limit (kMaxLine bytes unless
// given; its line end, LF or CR LF, not counted) is handed out in pieces of
// at most that size, each cut moved back to the start of a UTF-8 sequence
// it would split.
class LineSplitter {
 public:
  static constexpr std::size_t kMaxLine = 1048576;

  LineSplitter() = default;
  // A shorter limit (at least 1), which tests reach with little data.
  explicit LineSplitter(std::size_t max_line) : max_line_(max_line) {}

  void push(std::span<const std::uint8_t> chunk);
  // The unterminated tail, if any, as the last line, verbatim.
  void finish();
  // The oldest finished line.
  std::optional<std::string> pop();

 private:
  void cut(std::size_t length, std::size_t skip);

  std::size_t max_line_ = kMaxLine;
  std::string pending_;
  std::size_t scanned_ = 0;  // bytes of pending_ known to hold no LF
  std::deque<std::string> ready_;
};

}  // namespace ze::core::guest
