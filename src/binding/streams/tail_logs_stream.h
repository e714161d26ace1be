// MachineTailLogsStream: a log capture followed live, one text line per
// item. Ends quietly, as the tail does.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <string>

#include "binding/streams/stream_class.h"
#include "sdk_core/guest/logs.h"

namespace ze::binding {

NewStream<std::string> tail_lines_stream(std::shared_ptr<core::guest::LogTail> tail);

}  // namespace ze::binding
