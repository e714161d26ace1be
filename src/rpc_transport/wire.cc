#include "rpc_transport/wire.h"

#include "codec/codec.h"

namespace ze::rpc_transport::wire {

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
  // The message is encoded straight after its length prefix, into one
  // buffer sized for it up front: a request is framed without growing or
  // copying its bytes.
  std::size_t estimate = 4 + 64 + message.method.size() + message.body.size();
  for (const auto& header : message.headers) estimate += 16 + header.name.size() + header.value.size();
  std::vector<std::uint8_t> framed;
  framed.reserve(estimate);
  codec::push_u32(framed, 0);
  if (auto status = codec::encode_versioned(message, framed); !status) {
    OpenMessageError error{OpenMessageError::Kind::encode};
    error.encode = std::move(status).error();
    return fail(std::move(error));
  }
  const std::size_t body_size = framed.size() - 4;
  if (body_size > 0xFFFFFFFFull) {
    OpenMessageError error{OpenMessageError::Kind::too_large};
    error.length = body_size;
    return fail(std::move(error));
  }
  codec::patch_u32(framed, 0, static_cast<std::uint32_t>(body_size));
  return framed;
}

Result<OpenResponse, codec::DecodeError> decode_open_response(codec::Bytes bytes) {
  return codec::decode_versioned_unbounded<OpenResponse>(bytes);
}

}  // namespace ze::rpc_transport::wire
