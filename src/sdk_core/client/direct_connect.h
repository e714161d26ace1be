// A direct connection to the agent inside one machine: a short-lived
// capability minted by the platform ("vm.connect_token"), then a transport
// to the agent's endpoint that trusts exactly the certificate whose SHA-256
// the platform published, routes its QUIC connection by the machine's
// routing id and presents the capability as its bearer credential.
//
// Thread contract: prepare runs on the caller's task on the runtime; the
// transport it returns is immutable and may be shared by several calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "rpc_transport/client/open_stream.h"
#include "rpc_transport/quic/tls_config.h"
#include "rpc_types/ops/vm.h"
#include "sdk_core/cancel_watch.h"
#include "sdk_core/client/client_inner.h"
#include "sdk_core/errors/sdk_error.h"
#include "support/uuid.h"

namespace boost::asio {
class io_context;
}

namespace ze::core {

struct DirectTransport {
  std::shared_ptr<const rpc_transport::TransportHandle> transport;  // only "authorization" by default
  std::int64_t expires_at_ms = 0;  // when the capability runs out (Unix ms)
};

// A routing id with its sign bit set; only 31-bit values are valid.
struct BidError {
  std::uint32_t raw = 0;
  std::string to_string() const;  // "raw bid 0x80000001 has the sign bit set; ..."
};

namespace direct_connect_error {
struct NotReady {
  std::string text;
};
struct Mint {
  SdkError error;
};
struct InvalidEndpoint {
  std::string endpoint;
  url::ParseError error;
};
struct Transport {
  SdkError error;
};
struct TlsConfig {
  std::string message;
};
struct Authorization {
  std::string detail;
};
struct RoutingData {
  std::uint32_t raw;
  BidError error;
};
}  // namespace direct_connect_error

using DirectConnectError =
    std::variant<direct_connect_error::NotReady, direct_connect_error::Mint, direct_connect_error::InvalidEndpoint,
                 direct_connect_error::Transport, direct_connect_error::TlsConfig,
                 direct_connect_error::Authorization, direct_connect_error::RoutingData>;

inline constexpr std::string_view kFingerprintNotRegistered = "agent cert fingerprint not yet registered with host";
inline constexpr std::string_view kNotRoutable = "VM is not routable yet";

// Mints the capability (the unary call with its retries) and builds the
// pinned transport to the machine's agent. Runs inside the DEBUG span
// "prepare". The caller's `cancel`, once fired, lets the minting call go at
// once (no retry, no back-off) and builds nothing: Mint with the
// abandoned outcome.
boost::asio::awaitable<Result<DirectTransport, DirectConnectError>> prepare(ClientInner& inner, const uuid::Uuid& vm_id,
                                                                           const rpc::ConnectAudience& audience,
                                                                           CancelWatch* cancel);

// The transport for an agent whose endpoint was parsed from `reply`.
// `io` runs its sessions.
Result<DirectTransport, DirectConnectError> build_pinned_transport(
    boost::asio::io_context& io, const rpc::ops::vm::connect_token::Success& reply, const url::Url& endpoint,
    const quic::Sha256& fingerprint);

// A transport without default headers whose connection ids carry
// `routing_id`.
Result<std::shared_ptr<rpc_transport::TransportHandle>, SdkError> rpc_client_routed(boost::asio::io_context& io,
                                                                                    const url::Url& endpoint,
                                                                                    quic::TlsConfig tls,
                                                                                    std::uint32_t routing_id);

SdkError direct_connect_error_to_sdk(DirectConnectError error);

// "Shell", "PortForward { port: 22 }", "Serial { force: true }", ...
std::string audience_debug(const rpc::ConnectAudience& audience);

}  // namespace ze::core
