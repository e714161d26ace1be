// Hand-built messages for decode tests: slot tables the encoders would never
// write (missing required fields, junk in unread slots, unknown variants).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "codec/codec.h"
#include "codec/fixtures.h"

namespace ze::rpc::testing {

using codec::Buffer;
using codec::fixtures::hex;
using codec::fixtures::to_hex;

// The bytes of one field value, as a field writer would append them.
template <class V>
Buffer value_bytes(const V& value) {
  Buffer out;
  EXPECT_TRUE(codec::ValueCodec<V>::encode(out, value).has_value());
  return out;
}

// A slot: its index and either bytes or a raw (offset, length) pair that
// need not lie inside the message.
struct RawSlot {
  std::uint32_t index;
  std::optional<Buffer> bytes;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};
inline RawSlot slot(std::uint32_t index, Buffer bytes) { return RawSlot{index, std::move(bytes)}; }
inline RawSlot raw_slot(std::uint32_t index, std::uint32_t offset, std::uint32_t length) {
  return RawSlot{index, std::nullopt, offset, length};
}

// A struct message with `n` slots (absent unless given), fields laid out in
// the order given.
Buffer struct_message(std::uint32_t n, const std::vector<RawSlot>& slots);
// The same with a variant index in front.
Buffer enum_message(std::uint32_t variant, std::uint32_t n, const std::vector<RawSlot>& slots);

// The version byte followed by the message.
inline Buffer versioned(const Buffer& message) {
  Buffer out{codec::kCodecVersion};
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

// A whole reply payload: Result variant 0 (Ok) or 1 (Err) holding `inner`.
inline Buffer reply_payload(std::uint32_t side, const Buffer& inner) {
  return versioned(enum_message(side, 1, {slot(0, inner)}));
}

}  // namespace ze::rpc::testing
