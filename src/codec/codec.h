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

// The only limits the client decodes peer data with: no item or byte limit,
// and the nesting limit that keeps a hostile payload off the stack's end.
inline constexpr DecodeLimits kPeerLimits{kMaxNesting, kUnlimited, kUnlimited};

template <class T>
Result<T, DecodeError> decode_versioned_unbounded(Bytes payload, std::string_view full_name) {
  return decode_versioned<T>(payload, kPeerLimits, full_name);
}

template <class T>
  requires Described<T>
Result<T, DecodeError> decode_versioned_unbounded(Bytes payload) {
  return decode_versioned<T>(payload, kPeerLimits, full_name_of<T>());
}

}  // namespace ze::codec
