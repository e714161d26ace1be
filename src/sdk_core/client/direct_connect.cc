/*
 * Opens a transport straight to a machine's agent, in two stages. prepare first mints a capability
 * through the client's ordinary unary call, then passes the reply to build_pinned_transport, which
 * pins the published certificate, picks routed or direct addressing and installs the capability as
 * the only default header. Each stage reports failure as a DirectConnectError alternative, and
 * direct_connect_error_to_sdk turns that into the SdkError callers see. The new transport runs on
 * the same io_context as the client's own, so that one has to exist first.
 */
#include "sdk_core/client/direct_connect.h"

#include <boost/asio/io_context.hpp>

#include <cstdio>

#include "rpc_types/catalogue.h"
#include "sdk_core/client/unary.h"
#include "tracing/tracing.h"

namespace ze::core {
namespace {

namespace asio = boost::asio;
constexpr const char* kDirectTarget = "ze_sdk_core::direct_connect";

// The width of 10 counts the "0x", leaving eight padded digits: 0x80000001 prints in full, and 1
// prints as 0x00000001. Ten characters and the terminator fit the buffer.
std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%#010x", value);
  return text;
}

bool valid_header_value(std::string_view value) {
  for (char c : value) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and fail the
    // range test. Here they pass; control characters other than tab, and 0x7F, do not.
    const auto b = static_cast<unsigned char>(c);
    if (!(b == 0x09 || (b >= 0x20 && b != 0x7F))) return false;
  }
  return true;
}

bool is_ipv6_literal(const url::Url& endpoint) {
  const std::string_view host = endpoint.hostname();
  return !host.empty() && host.front() == '[';
}

// Returns a handle that is not yet const and has no default headers, so that
// build_pinned_transport can still put the credential in before sharing it.
Result<std::shared_ptr<rpc_transport::TransportHandle>, SdkError> with_tls(asio::io_context& io,
                                                                          const url::Url& endpoint,
                                                                          quic::ClientConfig config) {
  auto client = rpc_transport::RpcClient::create(io, endpoint, std::move(config));
  if (!client) return fail(SdkError(sdk_error::Transport{std::move(client).error()}));
  return std::make_shared<rpc_transport::TransportHandle>(
      rpc_transport::TransportHandle{std::move(*client), endpoint, rpc_transport::HeaderMap{}});
}

}  // namespace

std::string BidError::to_string() const {
  return "raw bid " + hex32(raw) + " has the sign bit set; only 31-bit values are valid";
}

std::string audience_debug(const rpc::ConnectAudience& audience) {
  using namespace rpc::connect_audience;
  // The audience is cast to its variant base for std::visit. None of the branches is a catch-all,
  // so a new alternative needs one of its own.
  return std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, Shell>) return "Shell";
        if constexpr (std::is_same_v<A, PortForward>) return "PortForward { port: " + std::to_string(a.port) + " }";
        if constexpr (std::is_same_v<A, UdpPortForward>) {
          return "UdpPortForward { port: " + std::to_string(a.port) + " }";
        }
        if constexpr (std::is_same_v<A, Serial>) return std::string("Serial { force: ") + (a.force ? "true" : "false") + " }";
        if constexpr (std::is_same_v<A, Overlay>) return "Overlay";
        if constexpr (std::is_same_v<A, Exec>) return "Exec";
        if constexpr (std::is_same_v<A, Switch>) return "Switch";
      },
      static_cast<const rpc::ConnectAudience::variant&>(audience));
}

Result<std::shared_ptr<rpc_transport::TransportHandle>, SdkError> rpc_client_routed(asio::io_context& io,
                                                                                    const url::Url& endpoint,
                                                                                    quic::TlsConfig tls,
                                                                                    std::uint32_t routing_id) {
  quic::ClientConfig config{std::move(tls)};
  // The id has to be set before the config is moved into the client. Any 32-bit value is accepted
  // here; the 31-bit limit is checked by build_pinned_transport.
  config.routing_id = routing_id;
  return with_tls(io, endpoint, std::move(config));
}

Result<DirectTransport, DirectConnectError> build_pinned_transport(asio::io_context& io,
                                                                   const rpc::ops::vm::connect_token::Success& reply,
                                                                   const url::Url& endpoint,
                                                                   const quic::Sha256& fingerprint) {
  // A span of one: the agent's certificate is matched against this single fingerprint.
  auto tls = quic::TlsConfig::pinned(std::span(&fingerprint, 1));
  if (!tls) return fail(DirectConnectError(direct_connect_error::TlsConfig{tls.error().message}));
  // A bid of 0 means not routable yet. This holds for direct endpoints too, although they never
  // use the bid for routing.
  if (reply.bid == 0) return fail(DirectConnectError(direct_connect_error::NotReady{std::string(kNotRoutable)}));

  // Addressed directly (an IPv6 literal), the endpoint has nothing for a
  // front end to route by.
  const bool direct = is_ipv6_literal(endpoint);
  // The mask picks out the top bit: 0x7FFFFFFF passes and 0x80000001 is refused. A direct endpoint
  // skips the test because its bid goes into no connection id.
  if (!direct && (reply.bid & 0x80000000u)) {
    return fail(DirectConnectError(direct_connect_error::RoutingData{reply.bid, BidError{reply.bid}}));
  }
  // Only the chosen branch is evaluated, so tls is moved from once.
  auto built = direct ? with_tls(io, endpoint, quic::ClientConfig{std::move(*tls)})
                      : rpc_client_routed(io, endpoint, std::move(*tls), reply.bid);
  if (!built) return fail(DirectConnectError(direct_connect_error::Transport{std::move(built).error()}));

  const std::string bearer = "Bearer " + reply.jwt;
  // Checked before the header is inserted. The error gives a fixed text, so the capability itself
  // does not end up in it.
  if (!valid_header_value(bearer)) {
    return fail(DirectConnectError(direct_connect_error::Authorization{"failed to parse header value"}));
  }
  // The agent takes the capability alone: not the client's own token, and
  // no client version.
  (*built)->default_headers = rpc_transport::HeaderMap{};
  (*built)->default_headers.insert("authorization", bearer);
  // The handle becomes a pointer to const here; no header can be changed through it after this.
  return DirectTransport{std::move(*built), reply.expires_at_ms};
}

// The coroutine starts only when awaited and keeps references, so inner, vm_id and audience must
// stay alive until it finishes.
asio::awaitable<Result<DirectTransport, DirectConnectError>> prepare(ClientInner& inner, const uuid::Uuid& vm_id,
                                                                    const rpc::ConnectAudience& audience,
                                                                    CancelWatch* cancel) {
  tracing::Span span("prepare", kDirectTarget, tracing::Level::debug, {"vm_id", "audience"});
  span.record("vm_id", vm_id.hyphenated());
  span.record("audience", audience_debug(audience));

  rpc::ops::vm::connect_token::Request request;
  request.vm_id = vm_id.bytes();
  request.audience = audience;
  auto minted = co_await call_unary<rpc::catalogue::VmConnectToken>(inner, std::move(request), runtime_sleep, cancel);
  if (!minted) co_return fail(DirectConnectError(direct_connect_error::Mint{std::move(minted).error()}));
  const auto& reply = *minted;
  // Records where the capability leads and whether a fingerprint came with it, but not the
  // capability itself.
  tracing::event(tracing::Level::debug, kDirectTarget, "minted a direct-connect capability",
                 {{"event", "direct_connect_token_minted"},
                  {"endpoint", reply.endpoint},
                  {"bid", std::to_string(reply.bid)},
                  {"has_fingerprint", reply.cert_fingerprint_sha256 ? "true" : "false"}},
                 &span);
  // Without a fingerprint there is nothing to pin, so this stops before the endpoint is even
  // parsed. It also makes the later dereference of the optional valid.
  if (!reply.cert_fingerprint_sha256) {
    co_return fail(DirectConnectError(direct_connect_error::NotReady{std::string(kFingerprintNotRegistered)}));
  }
  auto endpoint = url::parse(reply.endpoint, nullptr);
  if (!endpoint) {
    co_return fail(DirectConnectError(direct_connect_error::InvalidEndpoint{reply.endpoint, endpoint.error()}));
  }
  // The io_context the client's own transport runs on runs this one too.
  auto transport = co_await inner.transport();
  // Filed under Mint, which the conversion to SdkError unwraps, so the caller sees the transport's
  // original error.
  if (!transport) co_return fail(DirectConnectError(direct_connect_error::Mint{std::move(transport).error()}));
  // The call to transport() above was given no watch and so does not notice a caller who leaves
  // meanwhile. This check keeps the pinned transport from being built for nobody.
  if (cancel && cancel->cancelled()) {
    co_return fail(DirectConnectError(direct_connect_error::Mint{CancelWatch::abandoned()}));
  }
  auto built = build_pinned_transport((*transport)->client.io(), reply, *endpoint, *reply.cert_fingerprint_sha256);
  if (!built) co_return fail(std::move(built).error());
  tracing::event(tracing::Level::debug, kDirectTarget, "pinned direct-connect transport built",
                 {{"event", "direct_connect_transport_ready"}}, &span);
  co_return std::move(*built);
}

SdkError direct_connect_error_to_sdk(DirectConnectError error) {
  using namespace direct_connect_error;
  return std::visit(
      [](auto&& e) -> SdkError {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, NotReady>) {
          // Stays a typed NotReady rather than an internal error, so callers can tell a machine
          // that is still coming up from a bad reply.
          return sdk_error::Rpc{rpc::error::Error(rpc::error::NotReady{"VM connection is not ready: " + e.text})};
        } else if constexpr (std::is_same_v<E, Mint> || std::is_same_v<E, Transport>) {
          // These two already hold an SdkError, which is moved out as it is, with no text added.
          return std::move(e.error);
        } else if constexpr (std::is_same_v<E, InvalidEndpoint>) {
          return sdk_error::Rpc{rpc::error::internal_error_from_message(
              "server returned invalid VM connection endpoint " + e.endpoint + ": " + url::to_string(e.error))};
        } else if constexpr (std::is_same_v<E, TlsConfig>) {
          return sdk_error::Rpc{
              rpc::error::internal_error_from_message("failed to build VM connection TLS config: " + e.message)};
        } else if constexpr (std::is_same_v<E, Authorization>) {
          return sdk_error::Rpc{
              rpc::error::internal_error_from_message("failed to encode VM connection authorization: " + e.detail)};
        } else {
          // Only RoutingData gets this far. For bid 0x80000001 the text gives the value twice:
          // once from hex32 here and once inside BidError's own sentence. A new alternative
          // without raw and error members would fail to compile here until it has its own branch.
          return sdk_error::Rpc{rpc::error::internal_error_from_message(
              "server returned invalid VM connection routing data " + hex32(e.raw) + ": " + e.error.to_string())};
        }
      },
      std::move(error));
}

}  // namespace ze::core
