// BLAKE3 digests (the standard unkeyed mode, 32-byte output) of chunk and
// file contents. The reference C implementation underneath picks its SIMD
// form (SSE2 to AVX-512) at run time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace ze {

using Blake3Digest = std::array<std::uint8_t, 32>;

// One-shot digest of `data`. Thread-safe; allocates nothing.
Blake3Digest blake3(std::span<const std::uint8_t> data);

// Incremental digest: update() with the pieces in order, then finalize().
// finalize() does not consume the state, so more updates may follow.
// One owner at a time; movable.
class Blake3Hasher {
 public:
  Blake3Hasher();
  ~Blake3Hasher();
  Blake3Hasher(Blake3Hasher&&) noexcept;
  Blake3Hasher& operator=(Blake3Hasher&&) noexcept;

  void update(std::span<const std::uint8_t> data);
  Blake3Digest finalize() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ze
