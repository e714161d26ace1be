#include "rpc_transport/quic/send_buffer.h"

#include <algorithm>
#include <cassert>

namespace ze::quic {

void SendBuffer::append(std::vector<std::uint8_t> chunk) {
  if (chunk.empty()) return;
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
  while (!chunks_.empty() && base_ + chunks_.front().size() <= acked_) {
    base_ += chunks_.front().size();
    chunks_.pop_front();
    // Only sent chunks are acknowledged, so the first unsent one lies behind.
    --first_unsent_;
  }
}

}  // namespace ze::quic
