#include "support/random.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ze {

void random_bytes(std::span<std::uint8_t> out) {
  if (out.empty() || gnutls_rnd(GNUTLS_RND_RANDOM, out.data(), out.size()) == 0) return;
  std::uint8_t* p = out.data();
  std::size_t n = out.size();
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

std::uint64_t random_u64() {
  std::uint8_t bytes[8];
  random_bytes(bytes);
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace ze
