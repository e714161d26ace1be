// The shared state of one client: resolved settings, what was read from the
// environment when it was built, and the transport, built once on the first
// call that needs it.
//
// Thread contract: created on the caller's thread (environment reads happen
// there, never on a runtime thread); shared by every namespace object,
// machine handle and stream of the client; used from runtime threads.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "config/settings.h"
#include "rpc_transport/client/open_stream.h"
#include "rpc_transport/quic/tls_config.h"
#include "runtime/async_mutex.h"
#include "runtime/oneshot.h"
#include "sdk_core/client/vm_name_cache.h"
#include "sdk_core/errors/sdk_error.h"

namespace ze::core {

// What the transport build needs from the environment, read once with the
// rest of the client's settings.
struct TransportEnvironment {
  std::optional<std::string> client_version;  // ZE_CLIENT_VERSION as read
  quic::NativeRootSources roots;              // SSL_CERT_FILE, SSL_CERT_DIR

  // Call on the thread that constructs the client.
  static TransportEnvironment capture();
};

class CallInbox;
class CancelWatch;

// The bytes of a client's CA file as read for its build, or why they could
// not be read.
using CaFileText = Result<std::string, quic::TlsConfigError>;

class ClientInner {
 public:
  ClientInner(config::ClientSettings settings, TransportEnvironment environment);

  const config::ClientSettings& settings() const { return settings_; }
  const TransportEnvironment& environment() const { return environment_; }

  // The transport, built on first use; a failed build leaves the cell empty
  // so that the next call tries again. Concurrent first calls build once.
  boost::asio::awaitable<Result<std::shared_ptr<const rpc_transport::TransportHandle>, SdkError>> transport();
  // The same for a body its caller may give up (`cancel` may be null): a
  // caller gone by the end of the build gets the abandoned outcome, so the
  // body goes no further than the build; one gone before it starts builds
  // nothing. The CA file is read on a thread of its own, never on this
  // worker nor on the blocking pool: a caller that gives up while the read
  // waits (a pipe nobody writes, a stalled mount) leaves at once, and the
  // read is left to end on its own, for the client's next build to wait on
  // instead of another. A read that never ends holds that thread alone.
  boost::asio::awaitable<Result<std::shared_ptr<const rpc_transport::TransportHandle>, SdkError>> transport(
      CancelWatch* cancel);
  // The transport when it is built already, else null: the path of every
  // call but the first, without a coroutine. Any thread.
  std::shared_ptr<const rpc_transport::TransportHandle> built_transport() const {
    return built_.load(std::memory_order_acquire) ? transport_ : nullptr;
  }

  // The runtime worker this client's calls, connections and streams live
  // on, picked on first use and kept: a call never hops threads to reach
  // its connection. Any thread.
  boost::asio::io_context& home();

  // Where call starts from other threads queue for home(). Any thread.
  CallInbox& call_inbox() { return *call_inbox_; }

  // Machine names this client has resolved; shared by all its objects.
  VmNameCache& vm_name_cache() { return vm_name_cache_; }

 private:
  config::ClientSettings settings_;
  TransportEnvironment environment_;
  runtime::AsyncMutex transport_mutex_;
  // Written once under transport_mutex_, then read without it once `built_`
  // says so.
  std::shared_ptr<const rpc_transport::TransportHandle> transport_;
  std::atomic<bool> built_{false};
  // Under transport_mutex_: the CA file's read of a build given up while it
  // waited, still running.
  std::optional<runtime::OneshotReceiver<CaFileText>> ca_read_;
  std::atomic<boost::asio::io_context*> home_{nullptr};
  std::shared_ptr<CallInbox> call_inbox_;
  VmNameCache vm_name_cache_;
};

// ZE_CLIENT_VERSION with Unicode white space trimmed from both ends, when it
// is UTF-8 and not blank; "0.1.0" otherwise.
std::string client_version(const TransportEnvironment& environment);

// The RPC endpoint: "rpc" joined to the base URL.
Result<url::Url, SdkError> rpc_endpoint_url(const url::Url& base);

// Builds the transport of a client: endpoint, trust roots, default headers,
// in the span "with_options" that holds "build_transport" (the endpoint's
// client over its trust roots) and then "with_transport" (the headers).
// `io` runs its sessions. The CA file, when the settings name one, is read
// here.
Result<std::shared_ptr<const rpc_transport::TransportHandle>, SdkError> with_options(
    boost::asio::io_context& io, const config::ClientSettings& settings, const TransportEnvironment& environment);
// The same with the CA file read already (`ca_text`, when the settings name
// one): its bytes parsed, or its read's failure reported, where the
// one-step form would have read it.
Result<std::shared_ptr<const rpc_transport::TransportHandle>, SdkError> with_options(
    boost::asio::io_context& io, const config::ClientSettings& settings, const TransportEnvironment& environment,
    const std::optional<CaFileText>& ca_text);

}  // namespace ze::core
