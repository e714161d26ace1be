// ShellSessionOutputStream: what a shell wrote to its terminal, chunk by
// chunk as it arrived; ends with the session.
#pragma once

#include "binding/streams/stream_class.h"
#include "binding/values.h"

namespace ze::binding {

extern const StreamClass<Bytes> kShellSessionOutput;

}  // namespace ze::binding
