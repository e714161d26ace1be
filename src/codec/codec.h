// Top-level entry points: a payload is the codec version byte followed by
// one message. Everything a caller needs to encode or decode a payload.
#pragma once

#include <string_view>

#include "codec/schema.h"

namespace ze::codec {

// Appends the version byte and the value's message. On failure the buffer is
// exactly as it was.
template <class T>
EncodeStatus encode_versioned(const T& value, Buffer& buffer) {
  const std::size_t length = buffer.size();
  push_codec_version(buffer);
  EncodeStatus status = ValueCodec<T>::encode(buffer, value);
  if (!status && buffer.size() >= length) buffer.resize(length);
  return status;
}

template <class T>
Result<Buffer, EncodeError> encode_to_vec(const T& value) {
  Buffer buffer;
  buffer.reserve(1);
  if (auto status = encode_versioned(value, buffer); !status) return fail(std::move(status).error());
  return buffer;
}

// Decodes one message (no version byte) through its depth guard.
template <class T>
Result<T, DecodeError> decode_message(Bytes bytes, DecodeBudget& budget) {
  T value{};
  DecodeStatus status = decode_nested(budget, [&] { return ValueCodec<T>::decode(bytes, budget, value); });
  if (!status) return fail(std::move(status).error());
  return value;
}

// Version check, a fresh budget, the type's decoder; a failure of the
// message carries the type's full name as the first segment of its path
// (version errors carry no path). Bytes after the message are ignored.
template <class T>
Result<T, DecodeError> decode_versioned(Bytes payload, DecodeLimits limits, std::string_view full_name) {
  auto split = split_version_byte(payload);
  if (!split) return fail(std::move(split).error());
  auto body = check_codec_version(split->version, split->body);
  if (!body) return fail(std::move(body).error());
  DecodeBudget budget(limits);
  auto value = decode_message<T>(*body, budget);
  if (!value) return fail(std::move(value).error().at_type(full_name));
  return value;
}

// What a payload from a peer may make a decode own, per byte of the payload,
// and on top of that for any payload.
//
// Slots may overlap: nothing in the layout stops nine text fields of each of
// 250 nested messages from naming the same megabyte. So a decode is charged
// for every byte it owns, and a payload may own a bounded multiple of its
// own size. Honest messages stay far below it. A text or byte vector owns
// the bytes it was copied from; a list element owns its in-memory size,
// which for every list of the catalogue is at most 8 times the element's
// smallest encoding (a list of empty texts: 32 bytes for each 4-byte offset;
// lists of messages stay under 4). Elements and the texts within them
// occupy bytes of their own, so an honest payload owns at most 8 times its
// size; 16 leaves twice that margin, and a test over the catalogue keeps it
// so. The allowance covers small payloads, whose fixed costs weigh most.
inline constexpr std::uint64_t kPeerOwnedBytesPerByte = 16;
inline constexpr std::uint64_t kPeerOwnedAllowance = 64 * 1024;

// The limits a payload of `payload_size` bytes from a peer is decoded with:
// the nesting limit that keeps a hostile payload off the stack's end, no
// item limit (items own bytes, which are limited), and the owned-byte budget.
constexpr DecodeLimits peer_limits(std::uint64_t payload_size) {
  const std::uint64_t max_owned =
      payload_size > (kUnlimited - kPeerOwnedAllowance) / kPeerOwnedBytesPerByte
          ? kUnlimited
          : payload_size * kPeerOwnedBytesPerByte + kPeerOwnedAllowance;
  return DecodeLimits{kMaxNesting, kUnlimited, max_owned};
}

// The decode of every payload from a peer: the caller sets no limit of its
// own; the payload's size sets the budget (peer_limits).
template <class T>
Result<T, DecodeError> decode_versioned_unbounded(Bytes payload, std::string_view full_name) {
  return decode_versioned<T>(payload, peer_limits(payload.size()), full_name);
}

template <class T>
  requires Described<T>
Result<T, DecodeError> decode_versioned_unbounded(Bytes payload) {
  return decode_versioned<T>(payload, peer_limits(payload.size()), full_name_of<T>());
}

}  // namespace ze::codec
