#include "rpc_transport/client/open_stream.h"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>

#include "rpc_transport/client/call_abandon.h"
#include "rpc_transport/log_target.h"
#include "rpc_transport/stream_io.h"
#include "tracing/tracing.h"

namespace ze::rpc_transport {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;


// The open reply from what reading its frame gave; `timed_out` (when given)
// tells a passed deadline from the stream's own failures. A plain function,
// so the open awaits the frame read itself, without a coroutine between.
Result<wire::OpenResponse, wire::OpenMessageError> open_response_from(
    const Result<quic::FrameView, quic::FrameShortfall>& read, bool* timed_out) {
  using wire::OpenMessageError;
  using Kind = quic::FrameShortfall::Kind;
  if (!read) {
    const auto& shortfall = read.error();
    if (shortfall.kind == Kind::too_large) {
      OpenMessageError error(OpenMessageError::Kind::too_large);
      error.length = shortfall.length;
      return fail(std::move(error));
    }
    if (shortfall.kind != Kind::failed) return fail(OpenMessageError(OpenMessageError::Kind::unexpected_eof));
    if (timed_out && shortfall.error.code == quic::ErrorCode::deadline_passed) *timed_out = true;
    OpenMessageError error(OpenMessageError::Kind::io);
    error.io_text = io_error_from(shortfall.error).message;
    return fail(std::move(error));
  }
  auto response = wire::decode_open_response(*read);
  if (!response) {
    OpenMessageError error(OpenMessageError::Kind::decode);
    error.decode = std::move(response).error();
    return fail(std::move(error));
  }
  return std::move(*response);
}

// The framed open message of one attempt: the call's headers after the
// handle's encoded defaults when they follow those, else the whole list.
Result<std::vector<std::uint8_t>, TransportError> frame_open_message(const TransportHandle& handle,
                                                                    std::string_view method,
                                                                    AttemptHeaders headers,
                                                                    std::vector<std::uint8_t> body) {
  auto header_list = headers_to_strings(std::move(headers.headers));
  if (!header_list) return fail(TransportError(transport_error::Header{std::move(header_list).error()}));
  wire::StreamOpenMessage message;
  message.method = std::string(method);
  message.headers = std::move(*header_list);
  message.body = std::move(body);
  const wire::EncodedHeaders* defaults = handle.default_headers.encoded();
  if (headers.after_defaults && !defaults) {
    return fail(TransportError(transport_error::Protocol{"attempt headers follow defaults that have no encoding"}));
  }
  auto framed =
      headers.after_defaults ? wire::encode_open_message(message, *defaults) : wire::encode_open_message(message);
  if (!framed) return fail(TransportError(transport_error::Protocol{framed.error().to_string()}));
  return std::move(*framed);
}

// The helpers below keep open_rpc_stream's coroutine frame small: whatever
// a coroutine names stays in its frame for the whole call, and a frame of
// about a kilobyte or more is allocated anew for every call instead of
// recycled by the worker. They take the frame's `opened` and `failure` and
// fill one of them.

// The framed open message, or an empty one with `failure` set.
std::vector<std::uint8_t> framed_or_failure(const TransportHandle& handle, std::string_view method,
                                            AttemptHeaders headers, std::vector<std::uint8_t> body,
                                            std::optional<TransportError>& failure) {
  auto framed = frame_open_message(handle, method, std::move(headers), std::move(body));
  if (!framed) {
    failure.emplace(std::move(framed).error());
    return {};
  }
  return std::move(*framed);
}

// Moves the stream reached into `opened`, or its error into `failure`:
// true for a stream.
bool take_stream(Result<ConnectedStream, TransportError> connected, OpenedStream& opened,
                 std::optional<TransportError>& failure) {
  if (!connected) {
    failure.emplace(std::move(connected).error());
    return false;
  }
  opened.session = std::move(connected->session);
  opened.send = std::move(connected->stream.send);
  opened.recv = std::move(connected->stream.recv);
  return true;
}

// The stream of an attempt without a live session (`failure` empty), or
// whose stream on the live one failed (`failure` holds why): connects, and
// after a failure logs it and reconnects once, unless the call was given up
// (`stop`) meanwhile. Fills `opened` or `failure`. Only the attempts that
// connect make this frame.
asio::awaitable<void> connect_stream(const RpcClient& client, const url::Url& endpoint, std::string_view method,
                                     OpenedStream& opened, std::optional<TransportError>& failure,
                                     quic::OpenStop* stop) {
  if (!failure) {
    auto made = co_await client.connect_session(endpoint, method, stop);
    if (take_stream(std::move(made), opened, failure)) co_return;
  }
  // Given up, or the process is exiting: no second session.
  if ((stop && stop->stopped()) || quic::exiting()) co_return;
  tracing::event(tracing::Level::warn, kClientTarget, "WebTransport stream open failed; reconnecting session",
                 {{"event", "rpc_client_session_reconnect"},
                  {"method", std::string(method)},
                  {"error", failure->to_string()}});
  failure.reset();
  co_await client.await_session_lock();
  auto remade = co_await client.connect_session(endpoint, method, stop);
  take_stream(std::move(remade), opened, failure);
}

// What the open reply says, into `opened`; the failure it makes, if any.
std::optional<TransportError> accept_open(const Result<quic::FrameView, quic::FrameShortfall>& read,
                                          std::string_view method, Clock::time_point accept_start,
                                          OpenedStream& opened) {
  bool timed_out = false;
  auto response = open_response_from(read, &timed_out);
  if (timed_out) {
    return TransportError(transport_error::Timeout{TransportTimer::open_response, std::string(method),
                                                   kOpenResponseTimeout});
  }
  if (!response) return TransportError(transport_error::Protocol{response.error().to_string()});
  opened.accept = Clock::now() - accept_start;
  if (!response->accepted) {
    return TransportError(transport_error::OpenRejected{
        std::string(method), response->detail.value_or("server rejected stream open without detail"),
        std::move(response->rejection)});
  }
  opened.datagram_flow_id = response->datagram_flow_id;
  return std::nullopt;
}

}  // namespace

asio::awaitable<Result<wire::OpenResponse, wire::OpenMessageError>> read_open_response(quic::RecvStream& recv,
                                                                                      std::uint32_t limit) {
  auto read = co_await recv.read_frame_view(limit, quic::kNoDeadline);
  co_return open_response_from(read, nullptr);
}

// One coroutine for the whole attempt: each step that fails records its
// error and leaves the loop, and the one exit below empties the session
// cache, so the next attempt of any call connects afresh. The stream and
// session handles of a failed attempt are gone by then.
//
// Errors are built in statements of their own, never in an expression with
// a co_await: g++ 12 destroys a temporary that spans a suspension twice
// when it holds a variant (as TransportError does), which garbled every
// rejection's detail when the cache was cleared inline.
asio::awaitable<Result<OpenedStream, TransportError>> open_rpc_stream(const TransportHandle& handle,
                                                                     std::string_view method,
                                                                     AttemptHeaders headers,
                                                                     std::vector<std::uint8_t> body,
                                                                     CallAbandon* abandon) {
  const auto start = Clock::now();
  const RpcClient& client = handle.client;
  quic::OpenStop* stop = abandon ? abandon->open_stop() : nullptr;
  OpenedStream opened;
  std::optional<TransportError> failure;
  do {
    // A live cached session gives its stream right here; connect_stream,
    // a coroutine of its own, runs only when there is none (or the cache is
    // busy), or when that stream failed.
    bool reached = false;
    if (auto session = client.live_session()) {
      auto stream = co_await session->session.open_stream(RpcClient::open_stream_deadline(), stop);
      reached = take_stream(RpcClient::stream_on(std::move(session), std::move(stream), method), opened, failure);
    }
    if (!reached && !(stop && stop->stopped())) {
      co_await connect_stream(client, handle.endpoint, method, opened, failure, stop);
    }
    // Given up before its request went out, while it waited for a stream or
    // a session: nothing is sent, a stream it got is let go unused, and
    // whatever the wait ended with is nobody's failure. Nor does it keep
    // the session, which it never used: a call without one records no
    // phases, as one whose open failed.
    if (abandon && !abandon->start_sending()) {
      failure.reset();
      opened.send.reset(0);
      opened.recv.stop(0);
      opened.session.reset();
      break;
    }
    if (failure) break;
    // A phase starts where the one before it ended: one clock read each.
    const auto write_start = Clock::now();
    opened.open = write_start - start;

    auto framed = framed_or_failure(handle, method, std::move(headers), std::move(body), failure);
    if (failure) break;
    // One deadline per phase, each checked by the session's deadline timer
    // rather than raced against an operation of its own.
    const auto write_limit = open_write_limit(framed.size());
    const auto write_deadline = Clock::now() + write_limit;
    auto written = co_await opened.send.write(std::move(framed), write_deadline);
    if (!written) {
      if (written.error().code == quic::ErrorCode::deadline_passed) {
        failure.emplace(transport_error::Timeout{TransportTimer::stream_write, std::string(method), write_limit});
      } else {
        failure.emplace(transport_error::Open{std::string(method), written.error().message});
      }
      break;
    }
    const auto accept_start = Clock::now();
    opened.write = accept_start - write_start;

    // The request is out: a caller that gives the call up from here lets
    // the stream go at once, without waiting for the open reply. One that
    // gave up while it was written is let go now.
    const AbandonAttachment attachment(abandon, opened.send, opened.recv);
    if (!attachment.attached()) {
      opened.send.reset(0);
      opened.recv.stop(0);
      break;
    }
    // Decoded at once, the reply's frame is lent by the stream: its buffer
    // then takes the call's frames after it.
    auto read = co_await opened.recv.read_frame_view(client.max_open_response_len(),
                                                      accept_start + kOpenResponseTimeout);
    // Given up meanwhile: the read broke off; the task drops the stream.
    if (abandon && abandon->abandoned()) {
      opened.accept = Clock::now() - accept_start;
      break;
    }
    failure = accept_open(read, method, accept_start, opened);
  } while (false);
  if (failure) {
    opened = OpenedStream{};
    co_await client.await_session_lock();
    co_return fail(std::move(*failure));
  }
  co_return std::move(opened);
}

}  // namespace ze::rpc_transport
