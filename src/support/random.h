// The process's one source of randomness: the system's cryptographic
// generator, behind ids, connection ids, trace and span ids, and the seeds
// of retry jitter.
#pragma once

#include <cstdint>
#include <span>

namespace ze {

// Fills `out` from GnuTLS's generator, or from the kernel's should the
// library refuse (a FIPS self-test failure puts it in an error state).
// Small draws are served from a block each thread draws ahead; a forked
// child draws its own.
// With neither there is no safe way to make an id, and one that is not
// random would silently break idempotency, tracing and connection ids, so
// the process stops.
void random_bytes(std::span<std::uint8_t> out);

// Eight bytes of the same.
std::uint64_t random_u64();

}  // namespace ze
