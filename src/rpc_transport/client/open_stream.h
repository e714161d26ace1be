// The stream-open handshake of one call attempt: get a stream on the cached
// session (reconnecting once), write the open message carrying the request,
// read the server's acceptance.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rpc_transport/client/headers.h"
#include "rpc_transport/client/rpc_client.h"

namespace ze::rpc_transport {

// What every call of a client shares: the endpoint's RpcClient, its parsed
// URL and the default headers ("authorization", "x-ze-client-version").
struct TransportHandle {
  RpcClient client;
  url::Url endpoint;
  DefaultHeaders default_headers;
};

struct OpenedStream {
  std::shared_ptr<CachedSession> session;
  quic::SendStream send;
  quic::RecvStream recv;
  std::optional<std::uint32_t> datagram_flow_id;
  std::chrono::nanoseconds open{0};    // until the stream was available (a reconnect included)
  std::chrono::nanoseconds write{0};   // writing the open message
  std::chrono::nanoseconds accept{0};  // reading and decoding the open reply
};

inline constexpr std::chrono::seconds kOpenResponseTimeout{10};

// The write limit of an open message of `length` framed bytes: 10 s plus a
// second per complete 256 KiB.
constexpr std::chrono::seconds open_write_limit(std::uint64_t length) {
  return std::chrono::seconds(10 + (length >> 18));
}

class CallAbandon;

// The headers are taken: their texts go into the open message as they are,
// after the handle's encoded defaults when they follow those.
//
// `abandon` (may be null) is how the caller gives the call up. A call given
// up before its open message is written (while it waits for a stream or a
// session) sends nothing; one given up once it is written (then or while
// the open reply is on its way) lets its stream go at once. Either way the
// open comes back as one that succeeded, its stream (if it got one) reset
// and stopped, and the task that finds its call given up drops it; given
// up before it was written, it comes back without a session. The session
// cache is left as it is: the session did not fail.
boost::asio::awaitable<Result<OpenedStream, TransportError>> open_rpc_stream(const TransportHandle& handle,
                                                                            std::string_view method,
                                                                            AttemptHeaders headers,
                                                                            std::vector<std::uint8_t> body,
                                                                            CallAbandon* abandon = nullptr);

// Reads u32 N and exactly N bytes, never beyond them (lane frames follow).
boost::asio::awaitable<Result<wire::OpenResponse, wire::OpenMessageError>> read_open_response(
    quic::RecvStream& recv, std::uint32_t limit);

}  // namespace ze::rpc_transport
