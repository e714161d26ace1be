/*
 * Turns the stream and transport error variants into text, decides which of them are worth a
 * retry, and converts between the two. Text comes in three forms: to_string gives the outermost
 * message, chain appends the underlying cause where the message leaves it out, and debug_string
 * shows a structured form. A transport error can wrap a stream error as Frame, so the transport
 * functions hand that case to their stream counterparts, and call_error_from_transport unwraps it
 * again. The functions share no state of their own; the retry decisions also depend on whether the
 * process is exiting.
 */
#include "rpc_transport/errors.h"

#include "rpc_transport/quic/client.h"
#include "support/overloaded.h"

namespace ze::rpc_transport {
namespace {


// Truncates rather than rounds: 7.9 s reads "7", and anything under a second reads "0".
std::string whole_seconds(std::chrono::nanoseconds d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

const char* timer_text(TransportTimer timer) {
  switch (timer) {
    case TransportTimer::session_connect: return "session-connect";
    case TransportTimer::stream_open: return "stream-open";
    case TransportTimer::stream_write: return "stream-write";
    case TransportTimer::open_response: return "open-response";
  }
  return "";
}

const char* io_kind_name(IoError::Kind kind) {
  switch (kind) {
    case IoError::Kind::other: return "Other";
    case IoError::Kind::unexpected_eof: return "UnexpectedEof";
    case IoError::Kind::connection_reset: return "ConnectionReset";
    case IoError::Kind::timed_out: return "TimedOut";
    case IoError::Kind::broken_pipe: return "BrokenPipe";
  }
  return "Other";
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The reason is printed as its number, so a value without a known name still shows up in the text.
std::string rejection_debug(const std::optional<wire::OpenRejection>& rejection) {
  if (!rejection) return "None";
  return "Some(OpenRejection { reason: " + std::to_string(static_cast<std::uint32_t>(rejection->reason)) +
         ", retryable: " + (rejection->retryable ? "true" : "false") + " })";
}

// An absent rejection counts as not retryable: a retry needs the server's explicit word.
bool rejection_retryable(const std::optional<wire::OpenRejection>& rejection) {
  return rejection && rejection->retryable;
}

}  // namespace

// The parentheses keep the choice to the prefix alone, since + binds tighter than ?:. Both kinds
// then go on with the header's name and the detail.
std::string HeaderError::to_string() const {
  return (kind == Kind::name ? "invalid HTTP header name " : "invalid HTTP header value for ") + name + ": " +
         detail;
}

std::string StreamError::to_string() const {
  using namespace stream_error;
  // The lambdas for Io, Encode and Decode ignore their source; chain() is what adds it. There is
  // no catch-all here, so a new alternative of the variant does not compile until it gets its own
  // text.
  return std::visit(
      Overloaded{
          [](const Io&) { return std::string("frame I/O failed"); },
          [](const TooLarge& e) { return "frame too large: " + std::to_string(e.size) + " bytes"; },
          [](const UnexpectedEof&) { return std::string("unexpected end of stream"); },
          [](const Encode&) { return std::string("failed to encode frame"); },
          [](const Decode&) { return std::string("failed to decode frame"); },
          [](const UnknownLane& e) { return "unknown frame lane: " + std::to_string(e.lane); },
          [](const OpenRejected& e) { return "server rejected stream open for " + e.method + ": " + e.detail; },
          [](const Connect& e) { return "failed to open WebTransport session to " + e.url + ": " + e.detail; },
          [](const Protocol& e) { return "frame protocol error: " + e.detail; },
      },
      value_);
}

std::string StreamError::debug_string() const {
  using namespace stream_error;
  // Encode and Decode nest the codec error's own debug form, and Io spells its kind out by name,
  // so this form tells apart I/O failures that to_string shows with the same words.
  return std::visit(
      Overloaded{
          [](const Io& e) {
            return "Io { source: Custom { kind: " + std::string(io_kind_name(e.source.kind)) +
                   ", error: " + quoted(e.source.message) + " } }";
          },
          [](const TooLarge& e) { return "TooLarge { size: " + std::to_string(e.size) + " }"; },
          [](const UnexpectedEof&) { return std::string("UnexpectedEof"); },
          [](const Encode& e) { return "Encode { source: " + e.source.debug_string() + " }"; },
          [](const Decode& e) { return "Decode { source: " + e.source.debug_string() + " }"; },
          [](const UnknownLane& e) { return "UnknownLane { lane: " + std::to_string(e.lane) + " }"; },
          [](const OpenRejected& e) {
            return "OpenRejected { method: " + quoted(e.method) + ", detail: " + quoted(e.detail) +
                   ", rejection: " + rejection_debug(e.rejection) + " }";
          },
          [](const Connect& e) { return "Connect { url: " + e.url + ", detail: " + quoted(e.detail) + " }"; },
          [](const Protocol& e) { return "Protocol { detail: " + quoted(e.detail) + " }"; },
      },
      value_);
}

std::string StreamError::chain() const {
  using namespace stream_error;
  // A variant holds one alternative at a time, so at most one of the lines below appends. An Io
  // whose message is "reset" becomes "frame I/O failed: reset"; a TooLarge stays as to_string
  // gives it.
  std::string text = to_string();
  if (auto* e = as<Io>()) text += ": " + e->source.message;
  if (auto* e = as<Encode>()) text += ": " + codec::display_error_chain(e->source);
  if (auto* e = as<Decode>()) text += ": " + codec::display_error_chain(e->source);
  return text;
}

bool is_retryable_stream_error(const StreamError& error) {
  using namespace stream_error;
  // Once the process's exit has begun no call opens again.
  if (quic::exiting()) return false;
  // OpenRejected leaves the decision to the server's flag. The catch-all answers false for the
  // rest, which are TooLarge, Encode, Decode and UnknownLane, and it would do so silently for an
  // alternative added later.
  return std::visit(Overloaded{
                        [](const Io&) { return true; },
                        [](const UnexpectedEof&) { return true; },
                        [](const Connect&) { return true; },
                        [](const Protocol&) { return true; },
                        [](const OpenRejected& e) { return rejection_retryable(e.rejection); },
                        [](const auto&) { return false; },
                    },
                    error.value());
}

// Builds a second error from one that stays with its owner. Io keeps its kind but takes the full
// chain as its message; Encode and Decode become a Protocol error that carries their chain as
// text, so the codec source does not go along. The other alternatives are copied as they are, with
// their fields.
StreamError clone_stream_error(const StreamError& error) {
  using namespace stream_error;
  return std::visit(Overloaded{
                        [&](const Io& e) -> StreamError { return StreamError::io(e.source.kind, error.chain()); },
                        [&](const Encode&) -> StreamError { return StreamError::protocol(error.chain()); },
                        [&](const Decode&) -> StreamError { return StreamError::protocol(error.chain()); },
                        [](const auto& e) -> StreamError { return e; },
                    },
                    error.value());
}

std::string TransportError::to_string() const {
  using namespace transport_error;
  // Encode, Decode, Frame, InvalidUrl and the errors of reading or parsing a CA file name only the
  // failed step here; their cause comes from chain(). There is no catch-all, so a new alternative
  // must be given a text before this compiles.
  return std::visit(
      Overloaded{
          [](const Encode&) { return std::string("failed to encode request"); },
          [](const Decode&) { return std::string("failed to decode response"); },
          [](const Frame&) { return std::string("failed to decode framed response"); },
          [](const InvalidUrl&) { return std::string("invalid endpoint URL"); },
          [](const InvalidEndpoint& e) { return "invalid WebTransport endpoint " + e.url + ": " + e.detail; },
          [](const Connect& e) { return "failed to open WebTransport session to " + e.url + ": " + e.detail; },
          [](const Open& e) { return "failed to open WebTransport stream for " + e.method + ": " + e.detail; },
          [](const OpenRejected& e) {
            return "server rejected WebTransport stream open for " + e.method + ": " + e.detail;
          },
          [](const Header& e) { return "invalid transport header: " + e.source.to_string(); },
          [](const ReadTlsCaFile& e) { return "failed to read TLS CA certificates from " + e.path; },
          [](const ParseTlsCaFile& e) { return "failed to parse TLS CA certificates from " + e.path; },
          [](const EmptyTlsCaFile& e) { return "TLS CA file " + e.path + " did not contain any certificates"; },
          [](const RejectedTlsCaFile& e) {
            return "TLS CA file " + e.path + " contained " + std::to_string(e.rejected) + " rejected certificate(s)";
          },
          [](const Protocol& e) { return "transport protocol error: " + e.detail; },
          [](const Timeout& e) {
            // The method is optional and goes last: a 10 s stream_open limit for method M reads
            // "WebTransport stream-open timed out after 10s for M", and without a method the text
            // ends at "10s".
            return "WebTransport " + std::string(timer_text(e.timer)) + " timed out after " +
                   whole_seconds(e.timeout) + "s" + (e.method ? " for " + *e.method : std::string());
          },
          [](const SessionConnectExhausted& e) {
            // The detail sits behind a pointer that is read without a check, so whoever builds
            // this error must set it. Three attempts of 7 s that took 21.4 s in all read "failed
            // after 3 attempts over 21s (7s per attempt)".
            const auto& d = *e.detail;
            return "WebTransport session-connect to " + d.url + " failed after " + std::to_string(d.attempts) +
                   " attempts over " + whole_seconds(d.elapsed) + "s (" + whole_seconds(d.per_attempt) +
                   "s per attempt); the peer may be unreachable, or a loaded or stalled guest (heavy in-guest "
                   "CPU, or stalled guest I/O backpressuring the agent's accept path) delayed the QUIC "
                   "handshake past each attempt's deadline. Last attempt: " +
                   d.last_detail;
          },
      },
      value_);
}

std::string TransportError::debug_string() const {
  using namespace transport_error;
  // Only Frame has a structured form, because it nests a stream error with one of its own; the
  // other alternatives show their plain message.
  return std::visit(Overloaded{
                        [](const Frame& e) { return "Frame { source: " + e.source.debug_string() + " }"; },
                        [this](const auto&) { return to_string(); },
                    },
                    value_);
}

std::string TransportError::chain() const {
  using namespace transport_error;
  std::string text = to_string();
  // Frame appends the inner error's chain rather than its message, so causes two levels down are
  // kept: "failed to decode framed response: frame I/O failed: reset". The empty catch-all serves
  // alternatives such as Connect and Timeout, whose message already holds all their details.
  std::visit(Overloaded{
                 [&](const Encode& e) { text += ": " + codec::display_error_chain(e.source); },
                 [&](const Decode& e) { text += ": " + codec::display_error_chain(e.source); },
                 [&](const Frame& e) { text += ": " + e.source.chain(); },
                 [&](const InvalidUrl& e) { text += ": " + std::string(url::to_string(e.source)); },
                 [&](const Header& e) { text += ": " + e.source.to_string(); },
                 [&](const ReadTlsCaFile& e) { text += ": " + e.source.message; },
                 [&](const ParseTlsCaFile& e) { text += ": " + e.source.message; },
                 [](const auto&) {},
             },
             value_);
  return text;
}

bool is_retryable_transport_error(const TransportError& error) {
  using namespace transport_error;
  // Comes before the look at the error, so during the process's exit even a Connect or a Timeout
  // is final.
  if (quic::exiting()) return false;
  // Failures to reach the peer or to get a stream in time are retryable, and Frame follows the
  // rule for the stream error inside it. Encoding, decoding, URL, header and CA file errors fall
  // to the catch-all and are final.
  return std::visit(Overloaded{
                        [](const Connect&) { return true; },
                        [](const Open&) { return true; },
                        [](const Protocol&) { return true; },
                        [](const Timeout&) { return true; },
                        [](const SessionConnectExhausted&) { return true; },
                        [](const OpenRejected& e) { return rejection_retryable(e.rejection); },
                        [](const Frame& e) { return is_retryable_stream_error(e.source); },
                        [](const auto&) { return false; },
                    },
                    error.value());
}

StreamError call_error_from_transport(TransportError error) {
  using namespace transport_error;
  // Must be built before take() moves the contents out of the error on the next line; the lambdas
  // below that need the text could no longer get it afterwards.
  const std::string text = error.to_string();
  TransportError::Variant value = std::move(error).take();
  // The visit works on a local, non-const value, so the strings and the rejection can be moved
  // out. Frame, Connect and OpenRejected keep their structure. Open, Timeout and
  // SessionConnectExhausted become Io of kind other, so their text shows in chain() while
  // to_string() says just "frame I/O failed". The remaining alternatives become Protocol, whose
  // to_string() includes the text.
  return std::visit(Overloaded{
                        [](Frame& e) -> StreamError { return std::move(e.source); },
                        [](Connect& e) -> StreamError {
                          return stream_error::Connect{std::move(e.url), std::move(e.detail)};
                        },
                        [](OpenRejected& e) -> StreamError {
                          return stream_error::OpenRejected{std::move(e.method), std::move(e.detail),
                                                            std::move(e.rejection)};
                        },
                        [&](Open&) { return StreamError::io(IoError::Kind::other, text); },
                        [&](Timeout&) { return StreamError::io(IoError::Kind::other, text); },
                        [&](SessionConnectExhausted&) { return StreamError::io(IoError::Kind::other, text); },
                        [&](auto&) { return StreamError::protocol(text); },
                    },
                    value);
}

}  // namespace ze::rpc_transport
