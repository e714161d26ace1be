// MachineReadFileStreamStream: a guest file's bytes as they arrive.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "binding/streams/stream_class.h"
#include "sdk_core/guest/files.h"

namespace ze::binding {

NewStream<Bytes> read_file_stream(std::shared_ptr<core::guest::ReadStream> read);

}  // namespace ze::binding
