// The log target of the client's transport events and spans: one name, so a
// subscriber that filters on it sees every one of them.
#pragma once

namespace ze::rpc_transport {

inline constexpr const char* kClientTarget = "rpc_transport::client::native";

}  // namespace ze::rpc_transport
