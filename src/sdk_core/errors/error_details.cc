/*
 * Builds the display and diagnostic texts of the detail records, and sorts a refusal's detail text
 * into a class by substring search. The debug forms pass free text through append_quoted and nest
 * the exit code's own debug form.
 */
#include "sdk_core/errors/error_details.h"

#include "support/debug_text.h"

namespace ze::core {

std::string ExitCode::text() const { return std::to_string(value); }

std::string ExitCode::debug() const { return "ExitCode(" + std::to_string(value) + ")"; }

std::string ExecOutput::debug() const {
  std::string out = "ExecOutput { exit_code: " + exit_code.debug() + ", stdout: ";
  debug::append_quoted(out, stdout_text);
  out += ", stderr: ";
  debug::append_quoted(out, stderr_text);
  out += " }";
  return out;
}

std::string ConnectionFailure::text() const {
  return (kind == Kind::invalid_server_url ? "invalid server URL " : "invalid RPC endpoint for ") +
         server;
}

std::string ConnectionFailure::debug() const {
  std::string out = kind == Kind::invalid_server_url ? "InvalidServerUrl" : "InvalidRpcEndpoint";
  out += " { server: ";
  debug::append_quoted(out, server);
  out += ", source: ";
  out += url::debug_name(source);
  out += " }";
  return out;
}

RejectionClass classify_rejection_detail(std::string_view detail) {
  // Matching is by substring, so the first entry already covers its plural; the "any of" wording
  // breaks that phrase and needs its own entry.
  static constexpr std::string_view kForbidden[] = {
      "Missing required permission", "Missing any of required permissions",
      "Missing required permissions", "Forbidden"};
  // Both spellings are needed: "UNAUTHORIZED" matches neither and ends as other.
  static constexpr std::string_view kUnauthorized[] = {"Unauthorized", "unauthorized"};
  for (auto s : kForbidden)
    if (detail.find(s) != std::string_view::npos) return RejectionClass::forbidden;
  for (auto s : kUnauthorized)
    if (detail.find(s) != std::string_view::npos) return RejectionClass::unauthorized;
  return RejectionClass::other;
}

}  // namespace ze::core
