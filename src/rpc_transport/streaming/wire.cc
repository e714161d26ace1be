/*
 * Frames a stream open message as its encoded body behind a u32 length, decodes open responses,
 * and turns open-message errors into text.
 */
#include "rpc_transport/streaming/wire.h"

#include "codec/codec.h"

namespace ze::rpc_transport::wire {

// Whoever sets `kind` must fill its matching field first: `decode` and `encode` are dereferenced
// here unchecked.
std::string OpenMessageError::to_string() const {
  switch (kind) {
    case Kind::io: return "failed to read stream open message: " + io_text;
    case Kind::too_large: return "stream open message too large: " + std::to_string(length) + " bytes";
    case Kind::unexpected_eof: return "stream open message ended unexpectedly";
    case Kind::decode: return "failed to decode stream open message: " + decode->to_string();
    case Kind::encode: return "failed to encode stream open message: " + encode->to_string();
  }
  return {};
}

Result<std::vector<std::uint8_t>, OpenMessageError> encode_open_message(const StreamOpenMessage& message) {
  auto body = codec::encode_to_vec(message);
  if (!body) {
    OpenMessageError error{OpenMessageError::Kind::encode};
    error.encode = std::move(body).error();
    return fail(std::move(error));
  }
  // The length prefix holds 32 bits: a body of 0xFFFFFFFF bytes still passes, while one byte more
  // would be cast to 0.
  if (body->size() > 0xFFFFFFFFull) {
    OpenMessageError error{OpenMessageError::Kind::too_large};
    error.length = body->size();
    return fail(std::move(error));
  }
  std::vector<std::uint8_t> framed;
  // Room for prefix and body together, so a 10-byte body takes one 14-byte allocation.
  framed.reserve(body->size() + 4);
  codec::push_u32(framed, static_cast<std::uint32_t>(body->size()));
  framed.insert(framed.end(), body->begin(), body->end());
  return framed;
}

// A decode failure reaches the caller as the codec's own error, not wrapped in OpenMessageError.
Result<OpenResponse, codec::DecodeError> decode_open_response(codec::Bytes bytes) {
  return codec::decode_versioned_unbounded<OpenResponse>(bytes);
}

}  // namespace ze::rpc_transport::wire
