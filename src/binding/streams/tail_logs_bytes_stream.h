// MachineTailLogsBytesStream: a log capture followed live, as the raw
// chunks it was written in. Ends quietly, as the tail does.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "binding/streams/stream_class.h"
#include "sdk_core/guest/logs.h"

namespace ze::binding {

NewStream<Bytes> tail_bytes_stream(std::shared_ptr<core::guest::LogTail> tail);

}  // namespace ze::binding
