// The transport's two error types: `TransportError` for everything from
// building a client to the stream-open handshake, `StreamError` for an open
// RPC stream (the one error every call task reports). Both are plain values
// with a display text, a debug form and at most one source, and carry the
// retry decisions their callers take.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "codec/errors.h"
#include "rpc_transport/wire.h"
#include "support/variant_error.h"

namespace ze::rpc_transport {

// An I/O failure as the transport sees it: a kind and a message.
struct IoError {
  enum class Kind : std::uint8_t { other, unexpected_eof, connection_reset, timed_out, broken_pipe };
  Kind kind = Kind::other;
  std::string message;
};

namespace stream_error {
struct Io {
  IoError source;
};
struct TooLarge {
  std::uint64_t size;
};
struct UnexpectedEof {};
struct Encode {
  codec::EncodeError source;
};
struct Decode {
  codec::DecodeError source;
};
struct UnknownLane {
  std::uint8_t lane;
};
struct OpenRejected {
  std::string method;
  std::string detail;
  std::optional<wire::OpenRejection> rejection;
};
struct Connect {
  std::string url;
  std::string detail;
};
struct Protocol {
  std::string detail;
};
}  // namespace stream_error

class StreamError
    : public VariantError<stream_error::Io, stream_error::TooLarge, stream_error::UnexpectedEof, stream_error::Encode,
                          stream_error::Decode, stream_error::UnknownLane, stream_error::OpenRejected,
                          stream_error::Connect, stream_error::Protocol> {
 public:
  using VariantError::VariantError;

  static StreamError protocol(std::string detail) { return stream_error::Protocol{std::move(detail)}; }
  static StreamError io(IoError::Kind kind, std::string message) {
    return stream_error::Io{IoError{kind, std::move(message)}};
  }

  std::string to_string() const;
  std::string debug_string() const;
  // The display, then ": " and each source's text in turn.
  std::string chain() const;
};

// A fresh attempt of the same call may succeed.
bool is_retryable_stream_error(const StreamError& error);

// An equal-meaning copy for a second consumer, whose chain reads as the
// original's: `Io` keeps its kind and its I/O error's own text (the copy's
// display adds "frame I/O failed" in front once, as the original's does);
// `Encode`/`Decode` become `Protocol` with the chain; the rest are copied as
// they are.
StreamError clone_stream_error(const StreamError& error);

enum class TransportTimer : std::uint8_t { session_connect, stream_open, stream_write, open_response };

struct HeaderError {
  enum class Kind : std::uint8_t { name, value };
  Kind kind;
  std::string name;
  std::string detail;
  std::string to_string() const;
};

struct SessionConnectExhaustedDetail {
  std::string url;
  std::uint32_t attempts;
  std::chrono::nanoseconds elapsed;
  std::chrono::nanoseconds per_attempt;
  std::string last_detail;
};

namespace transport_error {
struct Encode {
  codec::EncodeError source;
};
struct Decode {
  codec::DecodeError source;
};
struct Frame {
  StreamError source;
};
struct InvalidUrl {
  url::ParseError source;
};
struct InvalidEndpoint {
  std::string url;
  std::string detail;
};
struct Connect {
  std::string url;
  std::string detail;
};
struct Open {
  std::string method;
  std::string detail;
};
struct OpenRejected {
  std::string method;
  std::string detail;
  std::optional<wire::OpenRejection> rejection;
};
struct Header {
  HeaderError source;
};
struct ReadTlsCaFile {
  std::string path;
  IoError source;
};
struct ParseTlsCaFile {
  std::string path;
  IoError source;
};
struct EmptyTlsCaFile {
  std::string path;
};
struct RejectedTlsCaFile {
  std::string path;
  std::uint64_t rejected;
};
struct Protocol {
  std::string detail;
};
struct Timeout {
  TransportTimer timer;
  std::optional<std::string> method;
  std::chrono::nanoseconds timeout;
};
// Boxed so that the common error values stay small.
struct SessionConnectExhausted {
  std::shared_ptr<const SessionConnectExhaustedDetail> detail;
};
}  // namespace transport_error

class TransportError
    : public VariantError<transport_error::Encode, transport_error::Decode, transport_error::Frame,
                          transport_error::InvalidUrl, transport_error::InvalidEndpoint, transport_error::Connect,
                          transport_error::Open, transport_error::OpenRejected, transport_error::Header,
                          transport_error::ReadTlsCaFile, transport_error::ParseTlsCaFile,
                          transport_error::EmptyTlsCaFile, transport_error::RejectedTlsCaFile,
                          transport_error::Protocol, transport_error::Timeout,
                          transport_error::SessionConnectExhausted> {
 public:
  using VariantError::VariantError;

  std::string to_string() const;
  std::string debug_string() const;
  std::string chain() const;
};

bool is_retryable_transport_error(const TransportError& error);

// The stream error a call task reports when opening its stream failed.
StreamError call_error_from_transport(TransportError error);

}  // namespace ze::rpc_transport
