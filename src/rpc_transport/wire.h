// The stream-open handshake: the message that opens every RPC stream and
// the server's answer.
//
// On the stream the client writes u32 N and N bytes (version byte, then a
// `StreamOpenMessage`), and reads u32 N and N bytes (version byte, then an
// `OpenResponse`). Lane frames follow on the same stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/schema.h"

namespace ze::rpc_transport::wire {

// Slot 0 of the open message: always variant 0 without fields.
enum class StreamKind : std::uint32_t { rpc = 0 };
constexpr auto schema_of(codec::Tag<StreamKind>) {
  return codec::unit_enum<StreamKind>("rpc_transport::streaming::wire::StreamKind", codec::kStrict,
                                      codec::unit<StreamKind::rpc>("Rpc"));
}

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};
constexpr auto schema_of(codec::Tag<Header>) {
  return codec::message<Header>("rpc_transport::streaming::wire::Header", codec::field<0>("name", &Header::name),
                                codec::field<1>("value", &Header::value));
}

struct StreamOpenMessage {
  StreamKind kind = StreamKind::rpc;
  std::string method;
  std::vector<Header> headers;
  codec::ByteVec body;
};
constexpr auto schema_of(codec::Tag<StreamOpenMessage>) {
  return codec::message<StreamOpenMessage>(
      "rpc_transport::streaming::wire::StreamOpenMessage", codec::field<0>("kind", &StreamOpenMessage::kind),
      codec::field<1>("method", &StreamOpenMessage::method), codec::field<2>("headers", &StreamOpenMessage::headers),
      codec::field<3>("body", &StreamOpenMessage::body));
}

// Why a stream open was refused; unknown reasons are kept by index.
enum class RejectionReason : std::uint32_t {
  generic = 0,
  idempotency_duplicate_in_flight = 1,
  idempotency_store_unavailable = 2,
};
constexpr auto schema_of(codec::Tag<RejectionReason>) {
  return codec::unit_enum<RejectionReason>(
      "rpc_transport::streaming::wire::RejectionReason", codec::kOpen,
      codec::unit<RejectionReason::generic>("Generic"),
      codec::unit<RejectionReason::idempotency_duplicate_in_flight>("IdempotencyDuplicateInFlight"),
      codec::unit<RejectionReason::idempotency_store_unavailable>("IdempotencyStoreUnavailable"));
}

enum class DenyReason : std::uint32_t { unauthenticated = 0, forbidden = 1 };
constexpr auto schema_of(codec::Tag<DenyReason>) {
  return codec::unit_enum<DenyReason>("rpc_transport::streaming::wire::DenyReason", codec::kOpen,
                                      codec::unit<DenyReason::unauthenticated>("Unauthenticated"),
                                      codec::unit<DenyReason::forbidden>("Forbidden"));
}

struct OpenRejection {
  RejectionReason reason = RejectionReason::generic;
  bool retryable = false;
  std::optional<std::string> unsupported_method;
  std::optional<DenyReason> denied;
  friend bool operator==(const OpenRejection&, const OpenRejection&) = default;
};
constexpr auto schema_of(codec::Tag<OpenRejection>) {
  return codec::message<OpenRejection>(
      "rpc_transport::streaming::wire::OpenRejection", codec::field<0>("reason", &OpenRejection::reason),
      codec::field<1>("retryable", &OpenRejection::retryable),
      codec::field<2>("unsupported_method", &OpenRejection::unsupported_method),
      codec::field<3>("denied", &OpenRejection::denied));
}

struct OpenResponse {
  bool accepted = false;
  std::optional<std::string> detail;
  std::optional<std::uint32_t> datagram_flow_id;
  std::optional<OpenRejection> rejection;
};
constexpr auto schema_of(codec::Tag<OpenResponse>) {
  return codec::message<OpenResponse>(
      "rpc_transport::streaming::wire::OpenResponse", codec::field<0>("accepted", &OpenResponse::accepted),
      codec::field<1>("detail", &OpenResponse::detail),
      codec::field<2>("datagram_flow_id", &OpenResponse::datagram_flow_id),
      codec::field<3>("rejection", &OpenResponse::rejection));
}

// The largest open reply the client reads.
inline constexpr std::uint32_t kMaxOpenResponseLen = 16 * 1024 * 1024;

// Why writing the open message or reading its reply failed. The texts say
// "stream open message" for the reply too; peers and logs know them so.
struct OpenMessageError {
  enum class Kind : std::uint8_t { io, too_large, unexpected_eof, decode, encode };
  explicit OpenMessageError(Kind k) : kind(k) {}
  Kind kind;
  std::string io_text;                       // io
  std::uint64_t length = 0;                  // too_large
  std::optional<codec::DecodeError> decode;  // decode
  std::optional<codec::EncodeError> encode;  // encode

  std::string to_string() const;
};

// The framed open message: u32 N, then N bytes.
Result<std::vector<std::uint8_t>, OpenMessageError> encode_open_message(const StreamOpenMessage& message);

// Header list items encoded ahead of time, for headers that open the list of
// many messages (a client's defaults): the items back to back, and where
// each one ends counted from the first one's start.
struct EncodedHeaders {
  std::vector<std::uint32_t> ends;
  codec::Buffer items;
};
Result<EncodedHeaders, codec::EncodeError> encode_headers(const std::vector<Header>& headers);

// The same bytes as encode_open_message of `message` with `leading`'s
// headers put before its own: the list gets its count and offsets, and the
// leading items are copied in rather than encoded again.
Result<std::vector<std::uint8_t>, OpenMessageError> encode_open_message(const StreamOpenMessage& message,
                                                                        const EncodedHeaders& leading);

// Decodes the N bytes of a reply (version byte and message).
Result<OpenResponse, codec::DecodeError> decode_open_response(codec::Bytes bytes);

}  // namespace ze::rpc_transport::wire
