// The detail records that SdkError's variants carry and that stand on their
// own: exit codes, command output, connection failures and the
// classification of a refused stream open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sdk_core/errors/error_code.h"
#include "support/url.h"

namespace ze::core {

// A command's exit status. Text: the integer alone; debug: ExitCode(n).
struct ExitCode {
  std::int32_t value = 0;

  std::string text() const;
  std::string debug() const;
  friend bool operator==(const ExitCode&, const ExitCode&) = default;
};

// What a command run in a machine left behind.
struct ExecOutput {
  ExitCode exit_code;  // the command's status
  std::string stdout_text;  // "stdout" in diagnostics
  std::string stderr_text;  // "stderr" in diagnostics

  // ExecOutput { exit_code: ExitCode(1), stdout: "...", stderr: "..." }
  std::string debug() const;
};

// The base URL a client holds cannot serve as a server URL or yield the RPC
// endpoint. `server` is the base URL's normalised text; `source` is kept for
// diagnostics but never shown in the text, since the construction error
// already explained the URL and this one should name what was tried.
struct ConnectionFailure {
  enum class Kind : std::uint8_t { invalid_server_url, invalid_rpc_endpoint };
  Kind kind;
  std::string server;
  url::ParseError source;

  // "invalid server URL {server}" / "invalid RPC endpoint for {server}"
  std::string text() const;
  // InvalidServerUrl { server: "...", source: RelativeUrlWithoutBase }
  std::string debug() const;
};

// How a refused stream open reads to the caller.
enum class RejectionClass : std::uint8_t { unauthorized, forbidden, other };

// The class of a refusal from its detail text alone, for when the server
// gave no explicit denial reason. Forbidden wording is searched first, so a
// detail naming both is forbidden; matching is case-sensitive.
RejectionClass classify_rejection_detail(std::string_view detail);

}  // namespace ze::core
