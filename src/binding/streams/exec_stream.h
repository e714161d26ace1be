// MachineExecStreamStream: a streamed command's output, one ExecChunk per
// piece the agent sent, then the chunk with the exit code.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "binding/records/exec.h"
#include "binding/streams/stream_class.h"
#include "sdk_core/guest/exec.h"

namespace ze::binding {

NewStream<ExecChunk> exec_chunk_stream(std::shared_ptr<core::guest::ExecStream> run);

}  // namespace ze::binding
