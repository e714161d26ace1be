// ByteStream: a raw two-way byte connection into a machine, made by
// Machine.connect_port and Machine.open_console.
#pragma once

#include <memory>

#include "binding/class_defs.h"
#include "binding/objects/resource_object.h"
#include "sdk_core/guest/byte_stream.h"

namespace ze::binding {

inline constexpr const char* kUnclosedByteStream = "unclosed ByteStream: call close() or use 'async with'";

// A new ByteStream object over `session`, as a method's result.
inline NewResource<core::guest::ByteSession> byte_stream_result(std::shared_ptr<core::guest::ByteSession> session) {
  return {kByteStreamClass, std::move(session), kUnclosedByteStream};
}

}  // namespace ze::binding
