// HTTP/3 framing as far as a WebTransport client needs it: error and type
// codes, the incremental frame reader, SETTINGS in both directions.
//
// Pure byte handling with no I/O and no state beyond one reader; the session
// above decides which frame is allowed on which stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rpc_transport/quic/varint.h"
#include "support/result.h"

namespace ze::quic::h3 {

// Application error codes of HTTP/3 and QPACK.
inline constexpr std::uint64_t kNoError = 0x100;
inline constexpr std::uint64_t kGeneralProtocolError = 0x101;
inline constexpr std::uint64_t kInternalError = 0x102;
inline constexpr std::uint64_t kStreamCreationError = 0x103;
inline constexpr std::uint64_t kClosedCriticalStream = 0x104;
inline constexpr std::uint64_t kFrameUnexpected = 0x105;
inline constexpr std::uint64_t kFrameError = 0x106;
inline constexpr std::uint64_t kExcessiveLoad = 0x107;
inline constexpr std::uint64_t kIdError = 0x108;
inline constexpr std::uint64_t kSettingsError = 0x109;
inline constexpr std::uint64_t kMissingSettings = 0x10a;
inline constexpr std::uint64_t kRequestRejected = 0x10b;
inline constexpr std::uint64_t kRequestCancelled = 0x10c;
inline constexpr std::uint64_t kMessageError = 0x10e;
inline constexpr std::uint64_t kQpackDecompressionFailed = 0x200;
inline constexpr std::uint64_t kQpackEncoderStreamError = 0x201;
inline constexpr std::uint64_t kQpackDecoderStreamError = 0x202;
inline constexpr std::uint64_t kDatagramError = 0x33;

// Frame types.
inline constexpr std::uint64_t kFrameData = 0x00;
inline constexpr std::uint64_t kFrameHeaders = 0x01;
inline constexpr std::uint64_t kFrameCancelPush = 0x03;
inline constexpr std::uint64_t kFrameSettings = 0x04;
inline constexpr std::uint64_t kFramePushPromise = 0x05;
inline constexpr std::uint64_t kFrameGoaway = 0x07;
inline constexpr std::uint64_t kFrameMaxPushId = 0x0d;

// Frame types that HTTP/2 used and HTTP/3 forbids on every stream.
constexpr bool is_reserved_http2_frame(std::uint64_t type) {
  return type == 0x02 || type == 0x06 || type == 0x08 || type == 0x09;
}

// Unidirectional stream types.
inline constexpr std::uint64_t kStreamControl = 0x00;
inline constexpr std::uint64_t kStreamPush = 0x01;
inline constexpr std::uint64_t kStreamQpackEncoder = 0x02;
inline constexpr std::uint64_t kStreamQpackDecoder = 0x03;

// SETTINGS identifiers.
inline constexpr std::uint64_t kSettingQpackMaxTableCapacity = 0x01;
inline constexpr std::uint64_t kSettingMaxFieldSectionSize = 0x06;
inline constexpr std::uint64_t kSettingQpackBlockedStreams = 0x07;
inline constexpr std::uint64_t kSettingEnableConnectProtocol = 0x08;
inline constexpr std::uint64_t kSettingH3Datagram = 0x33;
// The WebTransport drafts each announced support with a setting of their own.
inline constexpr std::uint64_t kSettingEnableWebTransport = 0x2b603742;  // draft-02
inline constexpr std::uint64_t kSettingWebTransportMaxSessions = 0xc671706a;  // draft-07
inline constexpr std::uint64_t kSettingWtMaxSessions = 0x14e9cd29;  // draft-13/14
inline constexpr std::uint64_t kSettingWtEnabled = 0x2c7cf000;  // draft-15+

// A reserved identifier (0x1f * n + 0x21) that peers must ignore.
constexpr std::uint64_t grease_id(std::uint64_t n) { return 0x1f * n + 0x21; }

// A connection or stream error to report with `code`.
struct H3Error {
  std::uint64_t code = kGeneralProtocolError;
  std::string message;
};

void append_frame_header(std::vector<std::uint8_t>& out, std::uint64_t type,
                         std::uint64_t length);

// Splits a byte stream into frames whatever its chunking. Payloads are
// handed on in pieces as they arrive and never buffered here, so a frame of
// any length costs no memory; the sink keeps what it needs.
class FrameReader {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual Result<void, H3Error> on_frame_header(std::uint64_t type, std::uint64_t length) = 0;
    // `piece` may be empty; `frame_end` is set on the last piece of a frame
    // (a frame of length 0 gets exactly one, empty, piece).
    virtual Result<void, H3Error> on_frame_payload(std::uint64_t type,
                                                   std::span<const std::uint8_t> piece,
                                                   bool frame_end) = 0;
  };

  // Stops at the first error of the sink or of the framing.
  Result<void, H3Error> feed(std::span<const std::uint8_t> data, Sink& sink);

  // Whether the stream may end here: not inside a frame header or payload.
  bool at_frame_boundary() const { return header_.empty() && !in_payload_; }

 private:
  varint::TypeLengthReader header_;
  bool in_payload_ = false;
  std::uint64_t type_ = 0;
  std::uint64_t remaining_ = 0;
};

struct Setting {
  std::uint64_t id;
  std::uint64_t value;
};

// The SETTINGS this client sends: no dynamic QPACK table, HTTP datagrams,
// and WebTransport support in the forms of the drafts that servers check
// (02, 07 and 13), plus one GREASE entry with id `grease`.
std::vector<Setting> client_settings(std::uint64_t grease);

// A whole SETTINGS frame (header and payload).
std::vector<std::uint8_t> encode_settings_frame(std::span<const Setting> settings);

// What the server's SETTINGS said about the features we rely on.
struct PeerSettings {
  bool h3_datagram = false;
  bool connect_protocol = false;
  bool enable_webtransport = false;         // draft-02
  std::uint64_t webtransport_max_sessions = 0;  // draft-07
  std::uint64_t wt_max_sessions = 0;        // draft-13/14
  bool wt_enabled = false;                  // draft-15+
  std::uint64_t qpack_max_table_capacity = 0;
  std::uint64_t qpack_blocked_streams = 0;

  bool supports_webtransport() const {
    return enable_webtransport || webtransport_max_sessions > 0 || wt_max_sessions > 0 ||
           wt_enabled;
  }
  // The :protocol of the extended CONNECT: servers of the latest drafts
  // expect a token of their own.
  std::string_view upgrade_token() const {
    return wt_enabled ? "webtransport-h3" : "webtransport";
  }
};

// Parses a SETTINGS payload: unknown identifiers are ignored; duplicates,
// HTTP/2 identifiers and non-boolean values of boolean settings are
// H3_SETTINGS_ERROR, a truncated entry H3_FRAME_ERROR.
Result<PeerSettings, H3Error> parse_settings(std::span<const std::uint8_t> payload);

}  // namespace ze::quic::h3
