#include "support/random.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ze {
namespace {

void draw(std::uint8_t* p, std::size_t n) {
  if (n == 0 || gnutls_rnd(GNUTLS_RND_RANDOM, p, n) == 0) return;
  while (n > 0) {
    const ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fputs("ze: no random source available\n", stderr);
      std::abort();
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

// Bumped in every forked child, so a child never hands out bytes its parent
// drew before the fork (and may hand out too).
std::atomic<unsigned> fork_generation{0};
[[maybe_unused]] const int fork_watch =
    pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1, std::memory_order_relaxed); });

// Most draws are a few bytes (an id, a connection id), several per call,
// and every draw from the library's generator re-keys it: a 16-byte draw
// costs about as much as a few hundred bytes. So each thread draws a block
// and hands it out in order, wiping what it has handed out.
class Block {
 public:
  static constexpr std::size_t kSize = 256;
  static constexpr std::size_t kLargest = 64;  // larger draws go to the generator directly

  ~Block() { explicit_bzero(bytes_.data(), kSize); }

  void take(std::uint8_t* out, std::size_t n) {
    const unsigned generation = fork_generation.load(std::memory_order_relaxed);
    if (generation != generation_ || kSize - used_ < n) {
      draw(bytes_.data(), kSize);
      used_ = 0;
      generation_ = generation;
    }
    std::memcpy(out, bytes_.data() + used_, n);
    explicit_bzero(bytes_.data() + used_, n);
    used_ += n;
  }

 private:
  std::array<std::uint8_t, kSize> bytes_{};
  std::size_t used_ = kSize;
  unsigned generation_ = 0;
};

thread_local Block block;

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
  if (out.size() > Block::kLargest) {
    draw(out.data(), out.size());
    return;
  }
  if (!out.empty()) block.take(out.data(), out.size());
}

std::uint64_t random_u64() {
  std::uint8_t bytes[8];
  random_bytes(bytes);
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace ze
