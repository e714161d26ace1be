// UdpForward: a UDP tunnel to a port inside a machine, made by
// Machine.connect_udp_port.
#pragma once

#include <memory>

#include "binding/class_defs.h"
#include "binding/objects/resource_object.h"
#include "sdk_core/guest/forward.h"

namespace ze::binding {

inline constexpr const char* kUnclosedUdpForward = "unclosed UdpForward: call close() or use 'async with'";

inline NewResource<core::guest::UdpForward> udp_forward_result(std::shared_ptr<core::guest::UdpForward> forward) {
  return {kUdpForwardClass, std::move(forward), kUnclosedUdpForward};
}

}  // namespace ze::binding
