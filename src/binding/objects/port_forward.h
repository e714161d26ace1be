// PortForward: a local TCP port forwarding into a machine, made by
// Machine.forward_port.
#pragma once

#include <memory>

#include "binding/class_defs.h"
#include "binding/objects/resource_object.h"
#include "sdk_core/guest/local_forward.h"

namespace ze::binding {

inline constexpr const char* kUnclosedPortForward = "unclosed PortForward: call close() or use 'async with'";

inline NewResource<core::guest::LocalForward> port_forward_result(std::shared_ptr<core::guest::LocalForward> f) {
  return {kPortForwardClass, std::move(f), kUnclosedPortForward};
}

}  // namespace ze::binding
