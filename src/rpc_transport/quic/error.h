// The error value of the WebTransport client.
//
// Every failure of the client, from resolving the host to a reset stream,
// is one of these. The code says what the caller does next; the message is
// the display text (short, lowercase, self-contained) that ends up inside
// transport errors and log fields. Plain value, safe to move across threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ze::quic {

enum class ErrorCode : std::uint8_t {
  cancelled,          // the caller cancelled the operation (a deadline, a dropped task)
  invalid_argument,   // a call the client refuses: oversized datagram, write after finish
  io,                 // name resolution or the UDP socket failed
  tls,                // the TLS handshake failed: untrusted chain, pin mismatch, no "h3"
  timeout,            // the QUIC handshake or the idle timeout ran out
  refused,            // the server refused the session: status, missing WebTransport settings
  protocol,           // the peer broke HTTP/3 or WebTransport framing
  connection_closed,  // the QUIC connection is closed (peer, local close, transport error)
  session_closed,     // the WebTransport session ended (close capsule, end of its stream)
  stream_reset,       // the peer reset the stream it was sending
  stream_stopped,     // the peer asked us to stop sending on the stream
  deadline_passed,    // the deadline the caller gave the operation passed first
};

struct Error {
  ErrorCode code = ErrorCode::io;
  std::string message;
  // The WebTransport application error code the peer gave, for stream_reset,
  // stream_stopped and session_closed; absent when the peer sent none or a
  // code outside the WebTransport range.
  std::optional<std::uint32_t> app_code;
};

inline Error make_error(ErrorCode code, std::string message,
                        std::optional<std::uint32_t> app_code = std::nullopt) {
  return Error{code, std::move(message), app_code};
}

// What a connect or a stream open meets once the process's exit has begun.
inline Error exiting_error() { return make_error(ErrorCode::session_closed, "the process is exiting"); }

}  // namespace ze::quic
