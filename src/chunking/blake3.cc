/*
 * Wraps the BLAKE3 C library in a one-shot function and an incremental class, both running init,
 * update and finalize in that order. The C state sits behind a pointer, so users of the header do
 * not need the library's own.
 */
#include "chunking/blake3.h"

#include <blake3.h>

namespace ze {

struct Blake3Hasher::State {
  blake3_hasher hasher;
};

Blake3Digest blake3(std::span<const std::uint8_t> data) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, data.data(), data.size());
  Blake3Digest digest;
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  return digest;
}

Blake3Hasher::Blake3Hasher() : state_(std::make_unique<State>()) {
  blake3_hasher_init(&state_->hasher);
}
// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
Blake3Hasher::~Blake3Hasher() = default;
// The source is left with a null state_, so it must be assigned a new hasher before update() or
// finalize() is called on it again.
Blake3Hasher::Blake3Hasher(Blake3Hasher&&) noexcept = default;
Blake3Hasher& Blake3Hasher::operator=(Blake3Hasher&&) noexcept = default;

void Blake3Hasher::update(std::span<const std::uint8_t> data) {
  blake3_hasher_update(&state_->hasher, data.data(), data.size());
}

Blake3Digest Blake3Hasher::finalize() const {
  Blake3Digest digest;
  blake3_hasher_finalize(&state_->hasher, digest.data(), digest.size());
  return digest;
}

}  // namespace ze
