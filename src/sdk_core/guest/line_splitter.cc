#include "sdk_core/guest/line_splitter.h"

#include "support/utf8.h"

namespace ze::core::guest {
namespace {

// Where to cut a line of more than `max` bytes: at `max`, or before it at
// the lead byte of a sequence the cut would split.
std::size_t cut_point(const std::string& bytes, std::size_t start, std::size_t max) {
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[start + i]); };
  std::size_t lead = max;
  while (lead > 0 && max - lead < 3 && is_utf8_continuation(at(lead))) --lead;
  const std::size_t width = utf8_sequence_width(at(lead));
  return lead < max && lead > 0 && lead + width > max ? lead : max;
}

}  // namespace

void LineSplitter::cut(std::size_t length, std::size_t skip) {
  ready_.push_back(lossy_utf8(std::string_view(pending_).substr(0, length)));
  pending_.erase(0, length + skip);
  scanned_ = 0;
}

void LineSplitter::push(std::span<const std::uint8_t> chunk) {
  pending_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  std::size_t start = 0;  // lines cut so far are erased at the end, once
  for (;;) {
    const std::size_t lf = pending_.find('\n', start + scanned_);
    // The limit is on the line without its end: a CR before the LF, or
    // last in what has come so far (its LF may be next), is not counted.
    std::size_t line = (lf == std::string::npos ? pending_.size() : lf) - start;
    if (line > 0 && pending_[start + line - 1] == '\r') --line;
    if (line > max_line_) {
      const std::size_t at = cut_point(pending_, start, max_line_);
      ready_.push_back(lossy_utf8(std::string_view(pending_).substr(start, at)));
      start += at;
      scanned_ = 0;
      continue;
    }
    if (lf == std::string::npos) {
      scanned_ = pending_.size() - start;
      break;
    }
    ready_.push_back(lossy_utf8(std::string_view(pending_).substr(start, line)));
    start = lf + 1;
    scanned_ = 0;
  }
  pending_.erase(0, start);
}

void LineSplitter::finish() {
  // A CR last in the tail is no line end after all: it counts now, and a
  // tail of a whole line and that CR is cut once more.
  while (pending_.size() > max_line_) cut(cut_point(pending_, 0, max_line_), 0);
  if (!pending_.empty()) cut(pending_.size(), 0);
}

std::optional<std::string> LineSplitter::pop() {
  if (ready_.empty()) return std::nullopt;
  std::string line = std::move(ready_.front());
  ready_.pop_front();
  return line;
}

}  // namespace ze::core::guest
