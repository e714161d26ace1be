// The reply harness in parts: instantiating the reply decoder and encoder
// of every operation is by far the largest compile of the fuzz build, so
// the operations are spread over kReplyParts object files that compile side by
// side. Part k checks the operations whose catalogue index i has
// i % kReplyParts == k (neighbours in the catalogue are alike in size).
#pragma once

#include <cstddef>

#include "codec/message.h"

namespace fuzz {

// Set by the build, which makes one object file per part.
inline constexpr std::size_t kReplyParts = ZE_REPLY_PARTS;

// The number of operations in the catalogue.
extern const std::size_t kReplyOperations;

// Decodes `payload` as the reply result of operation `pick` (an index into
// the catalogue that belongs to part `Part`).
template <std::size_t Part>
void check_reply_part(std::size_t pick, ze::codec::Bytes payload);

}  // namespace fuzz
