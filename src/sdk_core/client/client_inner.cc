/*
 * Builds one client's transport on first use and hands that same handle to later callers. The
 * settings and captured environment become an endpoint URL, then a TLS configuration, then an RPC
 * client, then the default headers, and the first step to fail decides the error.
 * ClientInner::transport wraps this in a double-checked lock: an atomic flag serves calls after
 * the build, and an async mutex lets one caller build while others wait. A caller may give up at
 * several points without spoiling the work for the next one. home() settles the client's worker
 * separately, with a compare-and-swap instead of the mutex.
 */
#include "sdk_core/client/client_inner.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cstdlib>

#include "runtime/blocking_pool.h"
#include "runtime/executor.h"
#include "runtime/select.h"
#include "sdk_core/cancel_watch.h"
#include "sdk_core/client/call_inbox.h"
#include "support/utf8.h"
#include "support/whitespace.h"
#include "tracing/tracing.h"

namespace ze::core {
namespace {

namespace asio = boost::asio;

constexpr const char* kSdkVersion = "0.1.0";

// Copies the value out at once, so a later change to the process environment does not reach it. A
// variable set to nothing gives an engaged optional holding "", while an unset one gives nullopt.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Tab or 0x20 to 0x7E only.
bool visible_ascii(std::string_view text) {
  // Bytes from 0x80 up fail whichever way char is signed: as negative numbers they miss the lower
  // bound, as positive ones the upper. Empty text passes.
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// The CA file kinds keep the path, so the error can say which file was at fault. A library failure
// has no file to name, so it leaves the switch and becomes a Protocol error with the message
// alone.
rpc_transport::TransportError tls_error(const quic::TlsConfigError& e) {
  using namespace rpc_transport;
  using Kind = quic::TlsConfigError::Kind;
  switch (e.kind) {
    case Kind::read_ca_file: return transport_error::ReadTlsCaFile{e.path, IoError{IoError::Kind::other, e.message}};
    case Kind::parse_ca_file: return transport_error::ParseTlsCaFile{e.path, IoError{IoError::Kind::other, e.message}};
    case Kind::empty_ca_file: return transport_error::EmptyTlsCaFile{e.path};
    case Kind::rejected_ca_file: return transport_error::RejectedTlsCaFile{e.path, e.rejected};
    case Kind::library: break;
  }
  return transport_error::Protocol{e.message};
}

}  // namespace

TransportEnvironment TransportEnvironment::capture() {
  TransportEnvironment environment;
  environment.client_version = env("ZE_CLIENT_VERSION");
  environment.roots = quic::NativeRootSources::from_environment();
  return environment;
}

std::string client_version(const TransportEnvironment& environment) {
  // validate_utf8 yields something truthy for malformed text, hence the negation. For example, "
  // 1.2 " becomes "1.2", while a value of blanks trims to nothing and falls through to "0.1.0".
  if (environment.client_version && !validate_utf8(*environment.client_version)) {
    const std::string_view trimmed = trim_unicode_whitespace(*environment.client_version);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return kSdkVersion;
}

Result<url::Url, SdkError> rpc_endpoint_url(const url::Url& base) {
  auto endpoint = base.join("rpc");
  if (!endpoint) {
    // The error carries the redacted form of the base URL, never the URL as configured.
    return fail(SdkError(sdk_error::ConnectionFailed{
        ConnectionFailure{ConnectionFailure::Kind::invalid_rpc_endpoint, url::redacted(base), endpoint.error()}}));
  }
  return std::move(*endpoint);
}

namespace {

constexpr const char* kTransportTarget = "ze_sdk_core::client::transport";

// The endpoint's RPC client over the trust roots: the native ones, plus the
// CA file's certificates when there is one. No headers yet.
Result<rpc_transport::RpcClient, SdkError> build_transport(asio::io_context& io, const url::Url& endpoint,
                                                           const std::optional<std::string>& ca_file,
                                                           const std::optional<CaFileText>& ca_text,
                                                           const TransportEnvironment& environment,
                                                           const tracing::Span& parent) {
  tracing::Span span("build_transport", kTransportTarget, tracing::Level::debug, {}, &parent);
  // ca_text is an optional around a Result: one dereference reaches the Result, two reach the
  // bytes. Call this only when both ca_file and ca_text are engaged. A failed read surfaces here,
  // as if the file had been read inside this span.
  const auto with_ca_file = [&]() -> Result<quic::TlsConfig, quic::TlsConfigError> {
    if (!*ca_text) return fail(ca_text->error());
    return quic::TlsConfig::native_roots_and_ca_text(environment.roots, *ca_file, **ca_text);
  };
  // With either one absent the build goes on with native roots alone, so a caller whose settings
  // name a CA file must pass ca_text as well.
  auto tls = ca_file && ca_text ? with_ca_file() : quic::TlsConfig::native_roots(environment.roots);
  if (!tls) return fail(SdkError(sdk_error::Transport{tls_error(tls.error())}));
  quic::ClientConfig config{std::move(*tls)};
  auto client = rpc_transport::RpcClient::create(io, endpoint, std::move(config));
  if (!client) return fail(SdkError(sdk_error::Transport{std::move(client).error()}));
  return std::move(*client);
}

// The built client with the headers every call carries: the credential and
// the client version.
Result<std::shared_ptr<const rpc_transport::TransportHandle>, SdkError> with_transport(
    const std::string& token, const TransportEnvironment& environment, rpc_transport::RpcClient client,
    url::Url endpoint, const tracing::Span& parent) {
  tracing::Span span("with_transport", kTransportTarget, tracing::Level::debug, {}, &parent);
  rpc_transport::HeaderMap headers;
  const std::string bearer = "Bearer " + token;
  // The error names the header but does not repeat the token.
  if (!rpc_transport::is_valid_header_value(bearer)) {
    return fail(SdkError(sdk_error::InvalidHeaderValue{"authorization", "failed to parse header value"}));
  }
  headers.insert("Authorization", bearer);
  // Left out unless the stream-open message can carry it: a version beyond
  // visible ASCII would otherwise fail every call of the client.
  if (const std::string version = client_version(environment); visible_ascii(version)) {
    headers.insert("x-ze-client-version", version);
  }
  // The handle is const from here on, so concurrent calls can share it without a lock.
  return std::make_shared<const rpc_transport::TransportHandle>(
      rpc_transport::TransportHandle{std::move(client), std::move(endpoint), std::move(headers)});
}

}  // namespace

Result<std::shared_ptr<const rpc_transport::TransportHandle>, SdkError> with_options(
    asio::io_context& io, const config::ClientSettings& settings, const TransportEnvironment& environment) {
  std::optional<CaFileText> ca_text;
  // Blocks the calling thread until the file is read. A failed read does not return here: it
  // travels inside ca_text, so an invalid endpoint is reported ahead of an unreadable CA file.
  if (settings.tls_ca_file) ca_text.emplace(quic::TlsConfig::read_ca_file(*settings.tls_ca_file));
  return with_options(io, settings, environment, ca_text);
}

Result<std::shared_ptr<const rpc_transport::TransportHandle>, SdkError> with_options(
    asio::io_context& io, const config::ClientSettings& settings, const TransportEnvironment& environment,
    const std::optional<CaFileText>& ca_text) {
  tracing::Span span("with_options", kTransportTarget, tracing::Level::info, {});
  auto endpoint = rpc_endpoint_url(settings.base_url);
  if (!endpoint) return fail(std::move(endpoint).error());
  // The endpoint is only lent to this step; it is moved into the handle afterwards, once nothing
  // else needs it.
  auto client = build_transport(io, *endpoint, settings.tls_ca_file, ca_text, environment, span);
  if (!client) return fail(std::move(client).error());
  return with_transport(settings.token, environment, std::move(*client), std::move(*endpoint), span);
}

asio::awaitable<Result<std::shared_ptr<const rpc_transport::TransportHandle>, SdkError>> ClientInner::transport() {
  co_return co_await transport(nullptr);
}

asio::awaitable<Result<std::shared_ptr<const rpc_transport::TransportHandle>, SdkError>> ClientInner::transport(
    CancelWatch* cancel) {
  using Built = Result<std::shared_ptr<const rpc_transport::TransportHandle>, SdkError>;
  // A caller gone by the end of the build goes no further.
  const auto outcome = [cancel](Built built) -> Built {
    // Only a success is replaced: a build that failed keeps its own error even when the caller has
    // left. The stored transport stays in place for later calls.
    if (built && cancel && cancel->cancelled()) return fail(CancelWatch::abandoned());
    return built;
  };
  // The acquire load pairs with the release store at the end of the build, which is what makes
  // reading transport_ without the mutex sound.
  if (built_.load(std::memory_order_acquire)) co_return outcome(transport_);
  // A caller gone before the build starts it not, nor waits for another's.
  if (cancel && cancel->cancelled()) co_return fail(CancelWatch::abandoned());
  // A free mutex is taken without suspending. Otherwise a caller with a watch waits in a way that
  // cancellation can end, and one without a watch simply waits. The guard then stays held across
  // the co_awaits below until the coroutine returns.
  std::optional<runtime::AsyncMutex::Guard> guard = transport_mutex_.try_lock();
  if (!guard && cancel) {
    auto locked = co_await transport_mutex_.lock_unless(cancel->receiver());
    if (!locked) co_return fail(CancelWatch::abandoned());
    guard = std::move(locked);
  } else if (!guard) {
    auto locked = co_await transport_mutex_.lock();
    guard.emplace(std::move(locked));
  }
  // Another caller may have finished the build while this one waited for the lock, so look again
  // before building.
  if (transport_) co_return outcome(transport_);
  std::optional<CaFileText> ca_text;
  // The detached read gets its own copy of the path, since it may still be running after this
  // client and its settings are gone.
  if (const auto& path = settings_.tls_ca_file) {
    // A read that never ends holds a thread of its own: not this worker,
    // nor one of the blocking pool's few, which every client's file access
    // shares. One per client, whatever number of its builds give up on it.
    if (!ca_read_) ca_read_ = runtime::start_detached([path = *path] { return quic::TlsConfig::read_ca_file(path); });
    if (cancel) {
      // Index 0 is the read; any other index means the caller gave up. Returning then leaves
      // ca_read_ engaged and releases the mutex, so the next build waits on the same read.
      const std::size_t first = co_await runtime::first_ready(std::nullopt, *ca_read_, cancel->receiver());
      if (first != 0) co_return fail(CancelWatch::abandoned());
    }
    auto read = co_await ca_read_->recv();
    // The receiver has delivered its one result. Clearing it makes a retry after a failed build
    // read the file afresh.
    ca_read_.reset();
    // Nothing when the read threw or the runtime refused it: the runtime
    // is stopping.
    if (!read) co_return fail(CancelWatch::abandoned());
    // A file that could not be read still lands here, as an error inside ca_text, and is reported
    // by build_transport.
    ca_text = std::move(*read);
  }
  auto executor = co_await asio::this_coro::executor;
  // The cast is unchecked, so this coroutine must run on an io_context's executor. Whichever
  // context runs the successful build also runs the transport's sessions.
  auto& io = static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
  auto built = with_options(io, settings_, environment_, ca_text);
  if (!built) co_return fail(std::move(built).error());
  // Pointer first, flag second: in the other order a caller that skips the mutex could see the
  // flag set and read transport_ while it is being written.
  transport_ = *built;
  built_.store(true, std::memory_order_release);
  co_return outcome(transport_);
}

// The header only forward-declares CallInbox, and make_shared needs the complete type, so the
// constructor is defined here.
ClientInner::ClientInner(config::ClientSettings settings, TransportEnvironment environment)
    : settings_(std::move(settings)),
      environment_(std::move(environment)),
      call_inbox_(std::make_shared<CallInbox>()) {}

asio::io_context& ClientInner::home() {
  asio::io_context* current = home_.load(std::memory_order_acquire);
  if (current != nullptr) return *current;
  // Two racing callers may each pick a worker; the loser's pick is dropped and never returned.
  asio::io_context* picked = &runtime::assign_home();
  // Two first calls at once agree on whichever was stored first.
  if (home_.compare_exchange_strong(current, picked, std::memory_order_acq_rel)) return *picked;
  return *current;
}

}  // namespace ze::core
