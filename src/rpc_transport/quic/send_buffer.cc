#include "rpc_transport/quic/send_buffer.h"

#include <algorithm>
#include <cassert>

namespace ze::quic {

namespace {

// Room a stream's list starts with: the stream's header, a request and a
// frame or two after it.
constexpr std::size_t kInitialChunks = 4;

}  // namespace

void SendBuffer::append(std::vector<std::uint8_t> chunk) {
  if (chunk.empty()) return;
  if (head_ > 0 && 2 * head_ >= chunks_.size()) {
    // The spent chunks are empty vectors; moving the live ones down moves
    // no bytes.
    chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(head_));
    first_unsent_ -= head_;
    head_ = 0;
  }
  if (chunks_.capacity() == 0) chunks_.reserve(kInitialChunks);
  end_ += chunk.size();
  chunks_.push_back(std::move(chunk));
}

std::size_t SendBuffer::unsent(std::span<Piece> out) const {
  std::size_t filled = 0;
  std::uint64_t chunk_start = first_unsent_start_;
  for (std::size_t i = first_unsent_; i < chunks_.size() && filled < out.size(); ++i) {
    const auto& chunk = chunks_[i];
    const std::uint64_t skip = sent_ > chunk_start ? sent_ - chunk_start : 0;
    out[filled++] = Piece{chunk.data() + skip, static_cast<std::size_t>(chunk.size() - skip)};
    chunk_start += chunk.size();
  }
  return filled;
}

void SendBuffer::mark_sent(std::uint64_t n) {
  assert(sent_ + n <= end_);
  sent_ = std::min(end_, sent_ + n);
  while (first_unsent_ < chunks_.size() &&
         first_unsent_start_ + chunks_[first_unsent_].size() <= sent_) {
    first_unsent_start_ += chunks_[first_unsent_].size();
    ++first_unsent_;
  }
}

void SendBuffer::acknowledge(std::uint64_t offset, std::uint64_t length) {
  acked_ = std::max(acked_, std::min(sent_, offset + length));
  // Only sent chunks are acknowledged, so the first unsent one lies behind.
  while (head_ < chunks_.size() && base_ + chunks_[head_].size() <= acked_) {
    base_ += chunks_[head_].size();
    chunks_[head_] = {};  // frees the bytes now
    ++head_;
  }
  if (head_ == chunks_.size()) {
    chunks_.clear();
    head_ = 0;
    first_unsent_ = 0;
  }
}

void SendBuffer::clear() {
  chunks_.clear();
  head_ = 0;
  first_unsent_ = 0;
  first_unsent_start_ = 0;
  base_ = 0;
  acked_ = 0;
  sent_ = 0;
  end_ = 0;
}

}  // namespace ze::quic
