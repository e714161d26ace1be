/*
 * Splits bytes into chunks at positions chosen by their content, and does the same for data that
 * arrives in pieces. The cut search runs in the widest SIMD form that processor and operating
 * system both support, detected once and then shared by all callers. StreamingChunker buffers
 * input up to a threshold, chunks the whole buffer and hands out pieces that share ownership of
 * it. After the last push(), finish() must be called to get the bytes still held back.
 */
#include "chunking/cdc.h"

#include <cpuid.h>

#include <atomic>
#include <cassert>
#include <limits>
#include <mutex>

namespace ze {
namespace {

std::uint64_t read_xcr0() {
  std::uint32_t eax = 0, edx = 0;
  // xgetbv with ECX = 0; only valid once OSXSAVE is known to be set.
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<std::uint64_t>(edx) << 32) | eax;
}

// CPUID tells what the processor can execute, XCR0 which registers the operating system saves on a
// context switch; a level needs both. The OSXSAVE test has to come before XCR0 is read.
CdcLevel detect_level() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return CdcLevel::scalar;
  constexpr unsigned kOsxsave = 1u << 27;
  if (!(ecx & kOsxsave)) return CdcLevel::scalar;  // XGETBV would fault
  const std::uint64_t xcr0 = read_xcr0();
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return CdcLevel::scalar;
  constexpr std::uint64_t kXmmYmm = 0x6;          // SSE and AVX state
  constexpr std::uint64_t kOpmaskZmm = 0xe0;      // opmask, ZMM_Hi256, Hi16_ZMM
  constexpr unsigned kAvx2 = 1u << 5, kAvx512f = 1u << 16, kAvx512bw = 1u << 30;
  const bool ymm_saved = (xcr0 & kXmmYmm) == kXmmYmm;
  // The AVX-512 form needs both the F and BW sets, plus the XMM and YMM state that its wider
  // registers extend.
  if ((ebx & kAvx512f) && (ebx & kAvx512bw) && ymm_saved &&
      (xcr0 & kOpmaskZmm) == kOpmaskZmm) {
    return CdcLevel::avx512;
  }
  if ((ebx & kAvx2) && ymm_saved) return CdcLevel::avx2;
  return CdcLevel::scalar;
}

std::once_flag g_detect_once;
CdcLevel g_detected = CdcLevel::scalar;
// Kept apart from g_detected because a test may lower it, while the detected level stays as the
// limit for later calls.
std::atomic<CdcLevel> g_level{CdcLevel::scalar};

}  // namespace

CdcLevel cdc_detected_level() {
  std::call_once(g_detect_once, [] {
    g_detected = detect_level();
    g_level.store(g_detected, std::memory_order_relaxed);
  });
  return g_detected;
}

CdcLevel cdc_level() {
  // Makes sure detection has run; otherwise the load could return the initial scalar value.
  cdc_detected_level();
  return g_level.load(std::memory_order_relaxed);
}

void cdc_force_level_for_testing(CdcLevel level) {
  // A higher number is a lower level; never force instructions we lack.
  const CdcLevel detected = cdc_detected_level();
  // Asking for avx512 on a machine that only has AVX2 therefore gives avx2, while asking for
  // scalar is granted.
  g_level.store(level < detected ? detected : level, std::memory_order_relaxed);
}

// Tracks the first position m of the largest byte v so far, and cuts once `window` positions have
// passed without a strictly larger one. With window 3 and bytes 5 9 1 2 9 0, the maximum is at 1;
// the equal 9 at 4 does not replace it, so the cut is 4 if min_size allows. With min_size 5 the
// search restarts at 4, finds nothing more and returns the full length, 6.
std::size_t cdc_find_cut_scalar(std::span<const std::uint8_t> region, std::uint32_t window,
                                std::uint32_t min_size) {
  const std::size_t n = region.size();
  // Also keeps region[0] below from being read when the region is empty.
  if (n < 2) return n;
  std::size_t m = 0;
  std::uint8_t v = region[0];
  for (std::size_t i = 1; i < n; ++i) {
    if (region[i] > v) {
      m = i;
      v = region[i];
    } else if (i == m + window) {
      if (i >= min_size) return i;
      // Too early to cut: the maximum restarts here although it is no larger.
      m = i;
      v = region[i];
    }
  }
  return n;
}

std::size_t cdc_find_cut(std::span<const std::uint8_t> region, std::uint32_t window,
                         std::uint32_t min_size) {
  switch (cdc_level()) {
    case CdcLevel::avx512:
      return cdc_find_cut_avx512(region, window, min_size);
    case CdcLevel::avx2:
      return cdc_find_cut_avx2(region, window, min_size);
    case CdcLevel::scalar:
      break;
  }
  return cdc_find_cut_scalar(region, window, min_size);
}

std::vector<ChunkRange> cdc_chunk(std::span<const std::uint8_t> data, const CdcParams& params) {
  std::vector<ChunkRange> ranges;
  // An error type for a walk that cannot fail: the callback returns success each time, so the
  // result can be dropped.
  struct Never {};
  Result<void, Never> walked =
      cdc_split<Never>(data, params, [&](std::uint64_t offset, std::uint64_t length) {
        ranges.push_back({offset, length});
        return Result<void, Never>{};
      });
  (void)walked;
  return ranges;
}

StreamingChunker::StreamingChunker(CdcParams params, std::size_t flush_threshold)
    : params_(params), flush_threshold_(flush_threshold) {
  // A buffer that reaches the threshold is then longer than one chunk of max_size, so a drain from
  // push() has a finished chunk to hand out.
  assert(flush_threshold_ > params_.max_size);
}

std::vector<ChunkPiece> StreamingChunker::push(std::span<const std::uint8_t> data) {
  buffer_.insert(buffer_.end(), data.begin(), data.end());
  if (buffer_.size() < flush_threshold_) return {};
  return drain(false);
}

std::vector<ChunkPiece> StreamingChunker::finish() { return drain(true); }

// Example: a buffer of 200 bytes splits at 100 and 180. A drain that is not final returns the
// first two chunks and keeps the 20 bytes from 180 on; a final one returns all three and leaves
// the buffer empty.
std::vector<ChunkPiece> StreamingChunker::drain(bool final) {
  std::vector<ChunkPiece> pieces;
  if (buffer_.empty()) return pieces;
  std::vector<ChunkRange> ranges = cdc_chunk(buffer_, params_);
  // Without finality the last chunk may still grow: it stays buffered and
  // starts the next drain.
  const std::size_t taken = final ? ranges.size() : ranges.size() - 1;
  if (taken == 0) return pieces;
  const std::uint64_t kept_from = final ? buffer_.size() : ranges.back().offset;
  // The tail must be copied out before the buffer is moved into `owner` on the next line.
  std::vector<std::uint8_t> rest(buffer_.begin() + static_cast<std::ptrdiff_t>(kept_from),
                                 buffer_.end());
  // Each piece holds this pointer, so its span stays valid after the chunker moves on or is
  // destroyed. One small piece is enough to keep the whole drained buffer in memory.
  auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(buffer_));
  buffer_ = std::move(rest);
  pieces.reserve(taken);
  for (std::size_t i = 0; i < taken; ++i) {
    pieces.push_back(ChunkPiece{owner,
                                std::span<const std::uint8_t>(*owner).subspan(
                                    ranges[i].offset, ranges[i].length),
                                emitted_});
    // The running stream offset stops at the 64-bit maximum instead of wrapping. Comparing with
    // the room left avoids the overflow in the test itself: with 10 left, a length of 25 sets the
    // maximum.
    emitted_ = ranges[i].length > std::numeric_limits<std::uint64_t>::max() - emitted_
                   ? std::numeric_limits<std::uint64_t>::max()
                   : emitted_ + ranges[i].length;
  }
  return pieces;
}

}  // namespace ze
