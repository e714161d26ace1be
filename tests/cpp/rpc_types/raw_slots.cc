/*
 * Lays out codec messages byte by byte: an optional variant index, a slot count, a table of offset
 * and length pairs, then the payload. Both public functions share one builder and differ only in
 * the variant prefix.
 */
#include "rpc_types/raw_slots.h"

namespace ze::rpc::testing {
namespace {

Buffer build(std::optional<std::uint32_t> variant, std::uint32_t n, const std::vector<RawSlot>& slots) {
  Buffer out;
  if (variant) codec::push_u32(out, *variant);
  codec::push_u32(out, n);
  const std::size_t table = out.size();
  for (std::uint32_t i = 0; i < n; ++i) {
    codec::push_u32(out, codec::kAbsentOffset);
    codec::push_u32(out, 0);
  }
  Buffer payload;
  for (const RawSlot& s : slots) {
    std::uint32_t offset = s.offset;
    std::uint32_t length = s.length;
    if (s.bytes) {
      offset = static_cast<std::uint32_t>(payload.size());
      length = static_cast<std::uint32_t>(s.bytes->size());
      payload.insert(payload.end(), s.bytes->begin(), s.bytes->end());
    }
    // A table entry is 8 bytes, so slot 2 starts 16 bytes in. The index must be below n, and
    // offsets count from the payload's start.
    codec::patch_u32(out, table + 8 * std::size_t{s.index}, offset);
    codec::patch_u32(out, table + 8 * std::size_t{s.index} + 4, length);
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace

Buffer struct_message(std::uint32_t n, const std::vector<RawSlot>& slots) { return build(std::nullopt, n, slots); }

Buffer enum_message(std::uint32_t variant, std::uint32_t n, const std::vector<RawSlot>& slots) {
  return build(variant, n, slots);
}

}  // namespace ze::rpc::testing
