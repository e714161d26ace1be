// The completion of a local child process (the `nix`, `nix-store` and
// `git` runs of a switch): wait for it while reading its standard output
// and standard error to the end, both at once, so that neither pipe can
// fill and stall it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "sdk_core/errors/sdk_error.h"

namespace ze::core {

// A started child: its pid and the read ends of its output pipes, both
// owned from here on (closed when the completion ends).
struct LocalChild {
  pid_t pid = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts `argv[0]`, looked up on the search path, with `argv` and exactly
// the environment `env` ("NAME=value" entries): standard input /dev/null,
// standard output and error on fresh pipes whose read ends the caller owns.
// Every descriptor this makes is close-on-exec, so no other child started
// meanwhile inherits a pipe and holds it open. The errno of a failed start
// (ENOENT when the program is not found).
Result<LocalChild, int> spawn_local_command(const std::vector<std::string>& argv,
                                            const std::vector<std::string>& env);

struct LocalOutput {
  std::vector<std::uint8_t> stdout_bytes;
  std::vector<std::uint8_t> stderr_bytes;
};

// The collected output of a zero exit; LocalCommandFailed for any other
// (exit code -1 when a signal ended the child, its standard error as text,
// invalid UTF-8 replaced); LocalCommandIo when waiting or reading fails.
// `command` names the command line in those errors.
boost::asio::awaitable<Result<LocalOutput, SdkError>> complete_local_command(std::vector<std::string> command,
                                                                            LocalChild child);

}  // namespace ze::core
