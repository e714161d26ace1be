#include "rpc_transport/wire.h"

#include <cstring>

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

namespace {

OpenMessageError encode_failure(codec::EncodeError cause) {
  OpenMessageError error{OpenMessageError::Kind::encode};
  error.encode = std::move(cause);
  return error;
}

// The framed size of an open message whose list starts with
// `leading_count` items of `leading_bytes` encoded already: u32 N, the
// version byte, four slots, the kind (variant index and no slots), the
// method, the list (count, count + 1 offsets, each item 20 bytes and its
// texts), the body. Exact, so the buffer is allocated once: a rounder
// guess falls short by a few bytes once an attempt adds its own headers,
// and the buffer is then allocated and copied a second time.
std::size_t framed_size(const StreamOpenMessage& message, std::size_t leading_count, std::size_t leading_bytes) {
  std::size_t size = 4 + 1 + (4 + 4 * 8) + 8 + message.method.size() + message.body.size();
  size += 4 + 4 * (leading_count + message.headers.size() + 1) + leading_bytes;
  for (const auto& header : message.headers) size += 20 + header.name.size() + header.value.size();
  return size;
}

// Fills the length prefix of a framed message.
Result<void, OpenMessageError> close_frame(std::vector<std::uint8_t>& framed) {
  const std::size_t body_size = framed.size() - 4;
  if (body_size > 0xFFFFFFFFull) {
    OpenMessageError error{OpenMessageError::Kind::too_large};
    error.length = body_size;
    return fail(std::move(error));
  }
  codec::patch_u32(framed, 0, static_cast<std::uint32_t>(body_size));
  return {};
}

// One field of a message being written: `write` appends its bytes, and its
// slot records where they lie.
template <class Write>
codec::EncodeStatus put_field(codec::MessageWriter& writer, std::uint32_t index, Write write) {
  auto start = writer.payload_offset("message field start");
  if (!start) return fail(std::move(start).error());
  if (auto written = write(writer.buffer()); !written) return written;
  auto end = writer.payload_offset("message field end");
  if (!end) return fail(std::move(end).error());
  if (*end < *start) return fail(codec::EncodeError(codec::BufferShrank{"message field"}));
  return writer.write_slot(index, *start, *end - *start);
}

// One header as the codec writes its two-field message (u32 2, the slots
// (0, name) and (name, value), the two texts), in one step: the generic
// writer's checks per field cost more than the few bytes an attempt's own
// headers are. Texts whose offsets would not fit 32 bits go through it, for
// its error.
codec::EncodeStatus put_header(codec::Buffer& buffer, const Header& header) {
  const std::size_t name = header.name.size();
  const std::size_t value = header.value.size();
  if (std::uint64_t{name} + value > 0xFFFFFFFFull) return codec::ValueCodec<Header>::encode(buffer, header);
  const std::uint32_t table[5] = {2, 0, static_cast<std::uint32_t>(name), static_cast<std::uint32_t>(name),
                                  static_cast<std::uint32_t>(value)};
  const std::size_t at = buffer.size();
  buffer.resize(at + sizeof table + name + value);
  std::uint8_t* out = buffer.data() + at;
  std::memcpy(out, table, sizeof table);
  std::memcpy(out + sizeof table, header.name.data(), name);
  std::memcpy(out + sizeof table + name, header.value.data(), value);
  return {};
}

// A header list as the codec lays out a list of messages (u32 count,
// count + 1 offsets from the first item, the items), `leading`'s items
// first. Items hold no offsets outside themselves, so theirs are copied.
codec::EncodeStatus put_header_list(codec::Buffer& buffer, const EncodedHeaders& leading,
                                    const std::vector<Header>& own) {
  const std::size_t count = leading.ends.size() + own.size();
  if (count > 0xFFFFFFFFull) return fail(codec::EncodeError(codec::OffsetOverflow{"list item count"}));
  const std::size_t table = buffer.size() + 4;
  codec::push_u32(buffer, static_cast<std::uint32_t>(count));
  buffer.resize(table + 4 * (count + 1), 0);
  for (std::size_t i = 0; i < leading.ends.size(); ++i) codec::patch_u32(buffer, table + 4 * (i + 1), leading.ends[i]);
  const std::size_t data = buffer.size();
  codec::append(buffer, leading.items.data(), leading.items.size());
  for (std::size_t i = 0; i < own.size(); ++i) {
    if (auto status = put_header(buffer, own[i]); !status) return status;
    const std::size_t end = buffer.size() - data;
    if (end > 0xFFFFFFFFull) return fail(codec::EncodeError(codec::OffsetOverflow{"list payload length"}));
    codec::patch_u32(buffer, table + 4 * (leading.ends.size() + i + 1), static_cast<std::uint32_t>(end));
  }
  return {};
}

}  // namespace

Result<std::vector<std::uint8_t>, OpenMessageError> encode_open_message(const StreamOpenMessage& message) {
  // The message is encoded straight after its length prefix, into one
  // buffer sized for it up front: a request is framed without growing or
  // copying its bytes.
  std::vector<std::uint8_t> framed;
  framed.reserve(framed_size(message, 0, 0));
  codec::push_u32(framed, 0);
  if (auto status = codec::encode_versioned(message, framed); !status) {
    return fail(encode_failure(std::move(status).error()));
  }
  if (auto closed = close_frame(framed); !closed) return fail(std::move(closed).error());
  return framed;
}

Result<EncodedHeaders, codec::EncodeError> encode_headers(const std::vector<Header>& headers) {
  EncodedHeaders encoded;
  encoded.ends.reserve(headers.size());
  for (const auto& header : headers) {
    if (auto status = put_header(encoded.items, header); !status) {
      return fail(std::move(status).error());
    }
    if (encoded.items.size() > 0xFFFFFFFFull) {
      return fail(codec::EncodeError(codec::OffsetOverflow{"list payload length"}));
    }
    encoded.ends.push_back(static_cast<std::uint32_t>(encoded.items.size()));
  }
  return encoded;
}

Result<std::vector<std::uint8_t>, OpenMessageError> encode_open_message(const StreamOpenMessage& message,
                                                                        const EncodedHeaders& leading) {
  std::vector<std::uint8_t> framed;
  framed.reserve(framed_size(message, leading.ends.size(), leading.items.size()));
  codec::push_u32(framed, 0);
  codec::push_codec_version(framed);
  // Every field of the message is present: four slots, written in order.
  codec::MessageWriter writer = codec::begin_struct_message(framed, 4);
  codec::EncodeStatus status =
      put_field(writer, 0, [&](codec::Buffer& b) { return codec::ValueCodec<StreamKind>::encode(b, message.kind); });
  if (status) {
    status = put_field(writer, 1, [&](codec::Buffer& b) { return codec::ValueCodec<std::string>::encode(b, message.method); });
  }
  if (status) {
    status = put_field(writer, 2, [&](codec::Buffer& b) { return put_header_list(b, leading, message.headers); });
  }
  if (status) {
    status = put_field(writer, 3, [&](codec::Buffer& b) { return codec::ValueCodec<codec::ByteVec>::encode(b, message.body); });
  }
  if (status) status = writer.finish();
  if (!status) return fail(encode_failure(std::move(status).error()));
  if (auto closed = close_frame(framed); !closed) return fail(std::move(closed).error());
  return framed;
}

Result<OpenResponse, codec::DecodeError> decode_open_response(codec::Bytes bytes) {
  return codec::decode_versioned_unbounded<OpenResponse>(bytes);
}

}  // namespace ze::rpc_transport::wire
