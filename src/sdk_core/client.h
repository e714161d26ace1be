// The shared client state and its construction.
//
// One ClientInner per constructed client, shared by every object made from
// it (namespaces, handles, running calls) and freed with the last of them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/env.h"
#include "sdk_core/ze_error.h"
#include "support/result.h"
#include "support/url.h"

namespace ze::core {

// Immutable after construction; safe to share between threads.
struct ClientInner {
  url::Url base_url;                       // normalised API base URL ("https://h/")
  std::string token;                       // bearer credential; may be empty if a file says so
  std::optional<std::string> tls_ca_file;  // PEM CA file for TLS; nullopt = platform roots
  // TODO(merge): the transport cell, built once by the first call.
};

using ClientHandle = std::shared_ptr<ClientInner>;

// Resolves arguments, the environment snapshot and the configuration files
// into a client state. Reads files, opens no socket. Fails with kind
// Unauthorized (no token anywhere) or InvalidArgument (the server is not a
// URL), the message taken as is (no code suffix). Runs on the constructing
// thread.
Result<ClientHandle, ZeError> new_client(const config::Environment& env,
                                         std::optional<std::string_view> token,
                                         std::optional<std::string_view> base_url);

}  // namespace ze::core
