// Content-defined chunking: boundaries follow the bytes themselves, so an
// edit in one place leaves the chunks elsewhere unchanged and only the
// chunks a store lacks need to travel.
//
// A cut falls at the first position exactly W bytes after the running
// maximum byte with nothing in between exceeding it (ties keep the first
// occurrence). The search has a scalar, an AVX2 and an AVX-512 form that
// give identical cuts; the fastest one the processor and the OS support is
// chosen once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "support/result.h"

namespace ze {

struct CdcParams {
  std::uint32_t min_size = 0;
  std::uint32_t window_param = 0;
  std::uint32_t max_size = 0;
};

// The one configuration used for uploads and guest file writes.
inline constexpr CdcParams kCdcParams{16384, 65536, 262144};

// W = 16 * max(1, (window_param - 256) / 16), or 0 below 256: 65280 for
// the configuration above. Always a multiple of 16 in use.
constexpr std::uint32_t cdc_window(std::uint32_t window_param) {
  if (window_param < 256) return 0;
  std::uint32_t blocks = (window_param - 256) / 16;
  return 16 * (blocks < 1 ? 1 : blocks);
}

struct ChunkRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const ChunkRange&) const = default;
};

// Which cut search runs: 0 AVX-512 (F and BW, with opmask and ZMM state
// saved by the OS), 1 AVX2 (with YMM state saved), 2 scalar.
enum class CdcLevel : std::uint8_t { avx512 = 0, avx2 = 1, scalar = 2 };

// The level this process uses: detected once (concurrent first callers wait
// for the one detection), then read without locking.
CdcLevel cdc_level();
// What the processor and OS support, whatever level is forced.
CdcLevel cdc_detected_level();
// Tests only: makes cdc_find_cut use `level` (never above what was detected).
void cdc_force_level_for_testing(CdcLevel level);

// Length of the first chunk of `region` (1..size; a region under 2 bytes is
// its own chunk). `window` is cdc_window(window_param).
std::size_t cdc_find_cut(std::span<const std::uint8_t> region, std::uint32_t window,
                         std::uint32_t min_size);
std::size_t cdc_find_cut_scalar(std::span<const std::uint8_t> region, std::uint32_t window,
                                std::uint32_t min_size);
// Only callable where cdc_detected_level() reports the instructions.
std::size_t cdc_find_cut_avx2(std::span<const std::uint8_t> region, std::uint32_t window,
                              std::uint32_t min_size);
std::size_t cdc_find_cut_avx512(std::span<const std::uint8_t> region, std::uint32_t window,
                                std::uint32_t min_size);

// Calls `action(offset, length)` for each chunk of `data` in order; the
// first failure stops the walk and is returned. Empty data has no chunks.
template <class E, class Action>
Result<void, E> cdc_split(std::span<const std::uint8_t> data, const CdcParams& params,
                          Action&& action) {
  const std::uint32_t window = cdc_window(params.window_param);
  std::uint64_t pos = 0;
  while (pos < data.size()) {
    const std::uint64_t rest = data.size() - pos;
    std::uint64_t length = rest;
    if (rest > params.min_size) {
      const std::uint64_t region = rest < params.max_size ? rest : params.max_size;
      length = cdc_find_cut(data.subspan(pos, region), window, params.min_size);
    }
    Result<void, E> step = action(pos, length);
    if (!step) return step;
    pos += length;
  }
  return {};
}

std::vector<ChunkRange> cdc_chunk(std::span<const std::uint8_t> data, const CdcParams& params);

// A chunk handed out by the streaming chunker: a view into a buffer it
// shares with the other chunks of the same drain (no copy is made).
struct ChunkPiece {
  std::shared_ptr<const std::vector<std::uint8_t>> owner;
  std::span<const std::uint8_t> bytes;
  std::uint64_t offset = 0;  // from the start of the stream
};

// Chunks a stream pushed in arbitrary pieces: the pieces it returns, in
// order and followed by finish(), are exactly the chunks cdc_chunk gives for
// the whole stream at once, with the same offsets. Only the held-back last
// chunk of a drain is scanned again. One owner at a time.
class StreamingChunker {
 public:
  // `flush_threshold` must exceed params.max_size (the upload uses 512 KiB).
  explicit StreamingChunker(CdcParams params = kCdcParams,
                            std::size_t flush_threshold = 524288);

  // Appends `data`; returns the chunks that became final (often none).
  std::vector<ChunkPiece> push(std::span<const std::uint8_t> data);
  // Returns the remaining chunks and leaves the chunker empty.
  std::vector<ChunkPiece> finish();

 private:
  std::vector<ChunkPiece> drain(bool final);

  CdcParams params_;
  std::size_t flush_threshold_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t emitted_ = 0;
};

}  // namespace ze
