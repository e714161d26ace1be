// SdkError: the one error type of the client core and the API areas.
//
// Sixteen variants, each with a one-line text and at most one cause; the
// frozen ErrorCode of each failure decides the Python exception class.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rpc_transport/errors.h"
#include "rpc_types/error.h"
#include "sdk_core/errors/error_code.h"
#include "sdk_core/errors/error_details.h"
#include "support/uuid.h"
#include "support/variant_error.h"

namespace ze::core {

namespace sdk_error {
struct Transport {
  rpc_transport::TransportError source;
};
struct Frame {
  rpc_transport::StreamError source;
};
struct StreamOpenRejected {
  std::string method;
  std::string detail;
  std::optional<rpc_transport::wire::OpenRejection> rejection;
};
struct Rpc {
  rpc::error::Error error;
};
struct VmReadyTimeout {
  uuid::Uuid vm_id;
  std::uint64_t timeout_secs;
};
struct VmProgressStalled {
  std::uint64_t inactivity_secs;
};
struct ExecFailed {
  std::vector<std::string> command;
  std::optional<std::string> working_dir;
  ExitCode exit_code;
  ExecOutput output;
};
struct InvalidImageRef {
  std::string image;
};
struct ConnectionFailed {
  ConnectionFailure failure;
};
struct InvalidHeaderValue {
  std::string header;
  std::string source;  // the header-value error's text
};
struct ExecOutputIo {
  std::string stream;  // "stdout" or "stderr"
  std::string source;
};
struct RemoteFileUtf8 {
  std::string path;
  Utf8Error source;
};
struct LocalCommandIo {
  std::vector<std::string> command;
  std::string source;
};
struct LocalCommandFailed {
  std::vector<std::string> command;
  std::int32_t exit_code;
  std::string stderr_text;
};
struct SourcePathNotUtf8 {
  std::string path;  // raw bytes
};
struct SubmoduleNotInitialized {
  std::string path;  // raw bytes
};
}  // namespace sdk_error

class SdkError
    : public VariantError<sdk_error::Transport, sdk_error::Frame, sdk_error::StreamOpenRejected, sdk_error::Rpc,
                          sdk_error::VmReadyTimeout, sdk_error::VmProgressStalled, sdk_error::ExecFailed,
                          sdk_error::InvalidImageRef, sdk_error::ConnectionFailed, sdk_error::InvalidHeaderValue,
                          sdk_error::ExecOutputIo, sdk_error::RemoteFileUtf8, sdk_error::LocalCommandIo,
                          sdk_error::LocalCommandFailed, sdk_error::SourcePathNotUtf8,
                          sdk_error::SubmoduleNotInitialized> {
 public:
  using VariantError::VariantError;

  // The variant's own text.
  std::string to_string() const;
  // The text, then ": " and each cause's text in turn.
  std::string chain() const;
  std::string chain_text() const { return chain(); }
  ErrorCode error_code() const;
};

ErrorCode error_code(const SdkError& error);
RejectionClass stream_open_rejection_class(const SdkError& error);
bool is_unauthorized(const SdkError& error);

// The SdkError a failed call reports for its stream error.
SdkError sdk_error_from_stream(rpc_transport::StreamError error);

// SdkError Rpc carrying the platform's InternalError with `message`.
SdkError sdk_internal_error(std::string message);

bool is_retryable_rpc_error(const rpc::error::Error& error);
bool is_retryable_sdk_error(const SdkError& error);

}  // namespace ze::core
