// Commands inside a machine. A run goes straight to the machine's agent
// over a direct connection ("exec": one attempt, no relayed fallback) and
// is collected (its output mirrored to this process's stdout and stderr
// as it arrives) or streamed; "vm.spawn" asks the platform to start one
// without waiting, and works while the agent is unreachable.
//
// Entry points start their work on the runtime and return at once; `done`
// runs on a runtime thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "sdk_core/core_stream.h"
#include "sdk_core/errors/error_details.h"
#include "support/result.h"
#include "support/uuid.h"

namespace ze::core::guest {

using Command = std::vector<std::string>;  // the argv, program first

// The bash invocation of a script: exactly ["bash", "-c", script].
Command bash_command(std::string script);

// One piece of a streamed run: output since the last one (either part may
// be empty), or the terminal piece with empty output and the exit code.
struct ExecChunk {
  std::vector<std::uint8_t> stdout_bytes;
  std::vector<std::uint8_t> stderr_bytes;
  std::optional<std::int32_t> exit_code;
};

// Writes all of `bytes` to `fd` with write(2), under one process-wide lock
// per descriptor so concurrent runs never interleave inside a part. The
// I/O error's text on failure.
Result<void, std::string> mirror_write(int fd, std::span<const std::uint8_t> bytes);

// Runs `command` to its end, mirroring each non-empty part as it arrives
// (stdout to fd 1, then stderr to fd 2) and collecting both; the texts are
// decoded once at the end, lossily. A mirror write that fails is logged
// (WARN) and ends the mirroring of this run; the result still comes.
// `checked`: an exit code other than 0 is ExecFailed.
void exec(const ClientHandle& client, uuid::Uuid vm_id, Command command, std::optional<std::string> working_dir,
          bool checked, Completion<ExecOutput> done);

// The checked run of a Bash script: bash_command(script).
void bash_checked(const ClientHandle& client, uuid::Uuid vm_id, std::string script,
                  std::optional<std::string> working_dir, Completion<ExecOutput> done);

// A streamed run. next() is called one at a time; it gives one chunk per
// agent yield (empty ones too), then the terminal chunk, then the end. A
// run that ends without an exit code (a refused stream, a broken call, an
// error reply) fails the next() that would have given the terminal chunk.
struct ExecRun;
using ExecStream = CoreStream<ExecChunk, ExecRun>;

// Prepares the direct connection and starts the run; its failures are the
// completion's. The run goes on until the stream is dropped.
void exec_stream(const ClientHandle& client, uuid::Uuid vm_id, Command command, std::optional<std::string> working_dir,
                 Completion<std::unique_ptr<ExecStream>> done);

// "vm.spawn": the guest process id of the started command.
void spawn(const ClientHandle& client, uuid::Uuid vm_id, Command command, std::optional<std::string> working_dir,
           Completion<std::uint32_t> done);

}  // namespace ze::core::guest
