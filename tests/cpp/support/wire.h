// Hand-built wire bytes for decode tests: messages with chosen slots, and
// edits of encoded messages (an unknown extra slot, an absent or replaced
// field), so a test can show exactly the bytes a peer might send.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.h"

namespace ze::test {

using codec::Buffer;

struct RawField {
  std::uint32_t index;
  Buffer bytes;
};

Buffer u16le(std::uint16_t value);
Buffer u32le(std::uint32_t value);
Buffer u64le(std::uint64_t value);
Buffer i32le(std::int32_t value);
Buffer i64le(std::int64_t value);
Buffer byte(std::uint8_t value);
Buffer text(std::string_view value);
// A UUID whose 16 bytes are all `fill`.
Buffer uuid(std::uint8_t fill);
codec::Uuid uuid_value(std::uint8_t fill);

// Variable-size lists of texts and of messages.
Buffer text_list(const std::vector<std::string>& items);
Buffer message_list(const std::vector<Buffer>& items);

// A struct (or enum) message with exactly these fields, written in the order
// given; the slot count is the highest index + 1 unless `slot_count` says
// otherwise (it must then cover every index).
Buffer struct_message(const std::vector<RawField>& fields, std::optional<std::uint32_t> slot_count = {});
Buffer enum_message(std::uint32_t variant, const std::vector<RawField>& fields = {},
                    std::optional<std::uint32_t> slot_count = {});

// Edits of a struct message (or, with `enum_header`, an enum message):
// - an extra slot at `index` holding `bytes` (growing the slot table);
// - slot `index` marked absent;
// - slot `index` pointing at `bytes`, appended after the payload.
Buffer with_extra_slot(const Buffer& message, std::uint32_t index, const Buffer& bytes, bool enum_header = false);
Buffer without_slot(const Buffer& message, std::uint32_t index, bool enum_header = false);
Buffer with_slot(const Buffer& message, std::uint32_t index, const Buffer& bytes, bool enum_header = false);

// The version byte followed by `body`.
Buffer versioned(const Buffer& body);

// A value's message without the version byte.
template <class T>
Buffer encode_body(const T& value) {
  Buffer buffer;
  if (!codec::ValueCodec<T>::encode(buffer, value)) throw std::runtime_error("encode failed");
  return buffer;
}

// Decodes one message with the limits of a peer's payload of its size,
// without a Type segment.
template <class T>
Result<T, codec::DecodeError> decode_body(const Buffer& bytes) {
  codec::DecodeBudget budget(codec::peer_limits(bytes.size()));
  return codec::decode_message<T>(bytes, budget);
}

// The error text of a failed decode, or "ok".
template <class T>
std::string decode_error(const Buffer& bytes) {
  auto decoded = decode_body<T>(bytes);
  return decoded ? std::string("ok") : decoded.error().to_string();
}

// Whether `value`'s message still decodes to `value` when a newer peer adds
// a slot this schema does not name, at `index` (beyond the schema's).
template <class T>
bool ignores_extra_slot(const T& value, std::uint32_t index = 40) {
  constexpr bool kEnum = !codec::KindOf<T>::kStruct;
  auto decoded = decode_body<T>(with_extra_slot(encode_body(value), index, Buffer{0xFF, 0xFE, 0xFD}, kEnum));
  return decoded && *decoded == value;
}

template <class T>
T round_trip(const T& value) {
  auto decoded = decode_body<T>(encode_body(value));
  if (!decoded) throw std::runtime_error(decoded.error().to_string());
  return std::move(*decoded);
}

}  // namespace ze::test
