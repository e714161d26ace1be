#include "rpc_transport/client/open_stream.h"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>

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
                                                                     std::vector<std::uint8_t> body) {
  const auto start = Clock::now();
  const RpcClient& client = handle.client;
  OpenedStream opened;
  std::optional<TransportError> failure;
  do {
    // A live cached session gives its stream right here; connect_session,
    // a coroutine of its own, runs only when there is none (or the cache is
    // busy).
    std::optional<Result<ConnectedStream, TransportError>> connected;
    if (auto session = client.live_session()) {
      auto stream = co_await session->session.open_stream(RpcClient::open_stream_deadline());
      connected.emplace(RpcClient::stream_on(std::move(session), std::move(stream), method));
    } else {
      auto made = co_await client.connect_session(handle.endpoint, method);
      connected.emplace(std::move(made));
    }
    if (!*connected) {
      tracing::event(tracing::Level::warn, kClientTarget, "WebTransport stream open failed; reconnecting session",
                     {{"event", "rpc_client_session_reconnect"},
                      {"method", std::string(method)},
                      {"error", connected->error().to_string()}});
      co_await client.await_session_lock();
      auto made = co_await client.connect_session(handle.endpoint, method);
      connected.emplace(std::move(made));
      if (!*connected) {
        failure.emplace(std::move(*connected).error());
        break;
      }
    }
    auto& stream = **connected;
    opened.session = std::move(stream.session);
    opened.send = std::move(stream.stream.send);
    opened.recv = std::move(stream.stream.recv);
    // A phase starts where the one before it ended: one clock read each.
    const auto write_start = Clock::now();
    opened.open = write_start - start;

    auto framed = frame_open_message(handle, method, std::move(headers), std::move(body));
    if (!framed) {
      failure.emplace(std::move(framed).error());
      break;
    }
    // One deadline per phase, each checked by the session's deadline timer
    // rather than raced against an operation of its own.
    const auto write_limit = open_write_limit(framed->size());
    const auto write_deadline = Clock::now() + write_limit;
    auto written = co_await opened.send.write(std::move(*framed), write_deadline);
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

    // Decoded at once, the reply's frame is lent by the stream: its buffer
    // then takes the call's frames after it.
    auto read = co_await opened.recv.read_frame_view(client.max_open_response_len(),
                                                      accept_start + kOpenResponseTimeout);
    bool timed_out = false;
    auto response = open_response_from(read, &timed_out);
    if (timed_out) {
      failure.emplace(transport_error::Timeout{TransportTimer::open_response, std::string(method), kOpenResponseTimeout});
      break;
    }
    if (!response) {
      failure.emplace(transport_error::Protocol{response.error().to_string()});
      break;
    }
    opened.accept = Clock::now() - accept_start;

    if (!response->accepted) {
      failure.emplace(transport_error::OpenRejected{
          std::string(method), response->detail.value_or("server rejected stream open without detail"),
          std::move(response->rejection)});
      break;
    }
    opened.datagram_flow_id = response->datagram_flow_id;
  } while (false);
  if (failure) {
    opened = OpenedStream{};
    co_await client.await_session_lock();
    co_return fail(std::move(*failure));
  }
  co_return std::move(opened);
}

}  // namespace ze::rpc_transport
