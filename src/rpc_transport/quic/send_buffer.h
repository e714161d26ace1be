// The bytes of one QUIC send stream from its first unacknowledged byte on.
//
// ngtcp2 keeps pointers into the data it was given until the peer
// acknowledges it (retransmissions read it again), so a chunk's bytes are
// never moved, resized or freed before its last byte is acknowledged: the
// list is append-only at the back and shrinks only from the front. Moving a
// chunk's vector within the list leaves its bytes where they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ze::quic {

class SendBuffer {
 public:
  struct Piece {
    const std::uint8_t* data;
    std::size_t size;
  };

  // Takes `chunk` over; an empty chunk is dropped.
  void append(std::vector<std::uint8_t> chunk);

  // Fills `out` with the unsent bytes in order, up to out.size() pieces;
  // returns how many pieces were filled.
  std::size_t unsent(std::span<Piece> out) const;

  std::uint64_t unsent_size() const { return end_ - sent_; }
  // Bytes appended but not yet acknowledged (sent or not).
  std::uint64_t unacked_size() const { return end_ - acked_; }
  // Offset of the next byte to append: the stream's length so far.
  std::uint64_t end_offset() const { return end_; }

  // `n` more bytes went into packets.
  void mark_sent(std::uint64_t n);
  // The peer acknowledged [offset, offset + length); ngtcp2 reports these in
  // increasing order without gaps, so everything below the end is done.
  void acknowledge(std::uint64_t offset, std::uint64_t length);

  // Frees every chunk and starts again at offset 0, for another stream;
  // the list keeps its capacity. Only once QUIC is done with the stream:
  // until then ngtcp2 may point into bytes not yet acknowledged.
  void clear();

 private:
  // chunks_[head_..] are the chunks not wholly acknowledged; those before
  // head_ are spent (emptied, their bytes freed) and leave the list in one
  // move once they are half of it, or all at once when everything is
  // acknowledged. A vector, not a deque: an empty libstdc++ deque already
  // holds two allocations, and most streams carry two or three chunks.
  std::vector<std::vector<std::uint8_t>> chunks_;
  std::size_t head_ = 0;
  // The chunk holding the next unsent byte (chunks_.size() when all is
  // sent) and its stream offset, so a packet never walks the chunks in flight.
  std::size_t first_unsent_ = 0;
  std::uint64_t first_unsent_start_ = 0;
  std::uint64_t base_ = 0;   // stream offset of chunks_[head_][0]
  std::uint64_t acked_ = 0;  // everything below is acknowledged
  std::uint64_t sent_ = 0;   // everything below went into packets
  std::uint64_t end_ = 0;
};

}  // namespace ze::quic
