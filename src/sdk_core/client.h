// The shared client state and its construction.
//
// One ClientInner per constructed client, shared by every object made from
// it (namespaces, handles, running calls) and freed with the last of them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/env.h"
#include "sdk_core/errors/ze_error.h"
#include "support/result.h"
#include "support/url.h"

namespace ze::core {

// The state itself (sdk_core/client/client_inner.h) is the core's own: a
// caller holds it only through the handle.
class ClientInner;
using ClientHandle = std::shared_ptr<ClientInner>;
struct TransportEnvironment;  // sdk_core/client/client_inner.h

// Resolves arguments, the environment snapshot and the configuration files
// into a client state. Reads files, opens no socket. Fails with kind
// Unauthorized (no token anywhere) or InvalidArgument (the server is not a
// URL), the message taken as is (no code suffix). Runs on the constructing
// thread.
Result<ClientHandle, ZeError> new_client(const config::Environment& env,
                                         std::optional<std::string_view> token,
                                         std::optional<std::string_view> base_url);

// The same with the transport's environment inputs already captured
// (TransportEnvironment::capture on the caller's thread), so that the
// files can be read on another thread without it reading any variable.
Result<ClientHandle, ZeError> new_client(const config::Environment& env, const TransportEnvironment& transport,
                                         std::optional<std::string_view> token,
                                         std::optional<std::string_view> base_url);

// The API base URL the client talks to, as the URL parser normalised it.
std::string client_base_url(const ClientHandle& client);

// For the process's exit, before the runtime stops, once the calls still
// pending are let go: work that runs on for itself is given up too, no
// call opens from then on (a retry included), and every call that owes
// nothing is let go at once; then what callers' writes and successful
// closes accepted goes out, the runtime running on until every stream has
// it (or the wait's bounds are over, or `interrupted()`, asked at least
// every 100 ms, says to stop); then every connection of every client lets
// its streams go and closes, so that the platform hears the calls still
// running end and holds nothing for them. Waits for the closes, at most
// `bound`. Never on a runtime thread.
void close_connections_for_exit(std::chrono::milliseconds bound, const std::function<bool()>& interrupted);

}  // namespace ze::core
