// Following one of a machine's log captures live ("vm.logs_stream"): as
// the raw chunks the producer wrote, or cut into text lines. A tail is
// open-ended: however the call ends (the platform ends it, an error reply,
// a broken transport) the tail just ends after what it delivered.
//
// next() of both streams is called one at a time; its completion runs on a
// runtime thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rpc_types/machine.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "sdk_core/core_stream.h"
#include "support/uuid.h"

namespace ze::core::guest {

// The chunks of a capture as they arrive, empty ones skipped, bytes
// untouched.
struct LogTailState;
using LogTail = CoreStream<std::vector<std::uint8_t>, LogTailState>;

// Builds the client's transport and opens the tail (one call, one
// attempt); only the transport can fail.
void tail_logs(const ClientHandle& client, uuid::Uuid vm_id, rpc::VmLogStream stream,
               Completion<std::unique_ptr<LogTail>> done);

// The lines of a tail, one per next().
struct LogLinesState;
using LogLines = CoreStream<std::string, LogLinesState>;

std::unique_ptr<LogLines> log_lines(std::unique_ptr<LogTail> tail);

}  // namespace ze::core::guest
