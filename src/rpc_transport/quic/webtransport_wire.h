// WebTransport over HTTP/3 on the wire: the stream signal, capsules on the
// session's CONNECT stream, application error codes and the datagram
// prefix. Pure byte handling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rpc_transport/quic/varint.h"
#include "rpc_transport/quic/h3_frames.h"
#include "support/result.h"

namespace ze::quic::wt {

// First varint of a client-opened bidirectional WebTransport stream,
// followed by the session id.
inline constexpr std::uint64_t kBidiSignal = 0x41;
inline constexpr std::uint64_t kUniStreamType = 0x54;

inline constexpr std::uint64_t kCapsuleCloseSession = 0x2843;
inline constexpr std::uint64_t kCapsuleDrainSession = 0x78ae;
inline constexpr std::size_t kMaxCloseReason = 1024;

inline constexpr std::uint64_t kBufferedStreamRejected = 0x3994bd84;
inline constexpr std::uint64_t kSessionGone = 0x170d7b68;
inline constexpr std::uint64_t kRequirementsNotMet = 0x212c0d48;

// Application error n travels as an HTTP/3 code in a range that skips the
// GREASE codes (one in every 0x1f).
inline constexpr std::uint64_t kFirstAppErrorCode = 0x52e4a40fa8db;
std::uint64_t app_error_to_http(std::uint32_t n);
// The application error an HTTP/3 code carries; nothing for codes outside
// the range and for the GREASE codes inside it.
std::optional<std::uint32_t> http_to_app_error(std::uint64_t code);

// The bytes that open a bidirectional stream of session `session_id`.
std::vector<std::uint8_t> bidi_stream_header(std::uint64_t session_id);

// A DATA frame holding one CLOSE_WEBTRANSPORT_SESSION capsule; a reason
// longer than the limit is cut (at a UTF-8 boundary).
std::vector<std::uint8_t> close_session_frame(std::uint32_t code, std::string_view reason);

struct CloseSession {
  std::uint32_t code = 0;
  std::string reason;
};
Result<CloseSession, h3::H3Error> parse_close_session(std::span<const std::uint8_t> value);

// Splits the DATA payload of the CONNECT stream into capsules, whatever the
// chunking. Capsules we understand come out whole; any other type (GREASE
// included) is skipped as it streams by, so it costs no memory.
class CapsuleReader {
 public:
  struct Capsule {
    std::uint64_t type;
    std::vector<std::uint8_t> value;
  };

  Result<void, h3::H3Error> feed(std::span<const std::uint8_t> data, std::vector<Capsule>& out);
  bool at_capsule_boundary() const { return header_.empty() && !in_value_; }

 private:
  varint::TypeLengthReader header_;
  bool in_value_ = false;
  bool keep_ = false;
  std::uint64_t type_ = 0;
  std::uint64_t remaining_ = 0;
  std::vector<std::uint8_t> value_;
};

// Datagrams carry the session's quarter stream id in front of the payload.
std::vector<std::uint8_t> encode_datagram(std::uint64_t session_id,
                                          std::span<const std::uint8_t> payload);
struct Datagram {
  std::uint64_t quarter_stream_id;
  std::span<const std::uint8_t> payload;
};
std::optional<Datagram> parse_datagram(std::span<const std::uint8_t> data);

}  // namespace ze::quic::wt
