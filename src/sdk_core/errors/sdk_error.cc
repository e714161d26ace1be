/*
 * Gives an SdkError its text, its text with causes and its ErrorCode, builds SdkErrors from stream
 * failures and internal messages, and decides which failures may be retried. Text and code come
 * from visitors that name each variant, so a new variant does not compile until both handle it.
 * The cause chain and the retry checks have a fallback instead, so there a new variant is quietly
 * treated as having no cause and as not retryable. A refused stream open is classified in one
 * place, which both the code and the unauthorized check use.
 */
#include "sdk_core/errors/sdk_error.h"

#include "rpc_transport/quic/client.h"
#include "support/overloaded.h"

#include "support/debug_text.h"

namespace ze::core {
namespace {


// The public registry's example references in the image-reference text.
constexpr const char* kImageRefAdvice =
    " is not a supported image reference; use an ze system image (e.g. \"ze/base:latest\") or include the "
    "registry (e.g. \"docker.io/library/ubuntu:24.04\" for an official image or \"docker.io/example/app:1.0\" "
    "for a namespaced image)";

ErrorCode rpc_error_code(const rpc::error::Error& error) {
  using namespace rpc::error;
  // The error is viewed as its variant base for the visit. There is no catch-all lambda, so a new
  // platform error must be given a code here before this compiles.
  return std::visit(Overloaded{
                        [](const Unauthorized&) { return ErrorCode::unauthorized; },
                        [](const Forbidden&) { return ErrorCode::forbidden; },
                        [](const NotFound&) { return ErrorCode::not_found; },
                        [](const InvalidRequest&) { return ErrorCode::invalid_request; },
                        [](const RateLimited&) { return ErrorCode::rate_limited; },
                        [](const Conflict&) { return ErrorCode::conflict; },
                        [](const CapacityExhausted&) { return ErrorCode::capacity_exhausted; },
                        [](const PaymentRequired&) { return ErrorCode::payment_required; },
                        [](const InternalError&) { return ErrorCode::internal_error; },
                        [](const NotReady&) { return ErrorCode::not_ready; },
                        [](const Cancelled&) { return ErrorCode::cancelled; },
                        [](const VmBootFailed&) { return ErrorCode::vm_boot_failed; },
                        [](const Upstream&) { return ErrorCode::upstream; },
                        [](const SwitchFailed&) { return ErrorCode::switch_failed; },
                        [](const UsageLimitReached&) { return ErrorCode::usage_limit_reached; },
                    },
                    static_cast<const Error::variant&>(error));
}

}  // namespace

// Gives only the variant's own line. Transport and Frame say nothing specific here; what went
// wrong in them appears only through chain().
std::string SdkError::to_string() const {
  using namespace sdk_error;
  return std::visit(
      Overloaded{
          [](const Transport&) { return std::string("transport error"); },
          [](const Frame&) { return std::string("stream framing error"); },
          [](const StreamOpenRejected& e) {
            return "server rejected RPC stream open for " + e.method + ": " + e.detail;
          },
          [](const Rpc& e) { return rpc::error::to_string(e.error); },
          [](const VmReadyTimeout& e) {
            return "VM " + e.vm_id.hyphenated() + " did not become ready within " + std::to_string(e.timeout_secs) +
                   "s";
          },
          [](const VmProgressStalled& e) {
            return "no vm.start progress for " + std::to_string(e.inactivity_secs) + "s; the progress stream stalled";
          },
          [](const ExecFailed& e) {
            // The captured output is left out here and in chain(), so a caller who wants it must
            // read the variant's output field. LocalCommandFailed differs: it puts its stderr in
            // the text.
            return "command " + debug::list_form(e.command) + " in " + debug::optional_form(e.working_dir) +
                   " exited with " + e.exit_code.text();
          },
          [](const InvalidImageRef& e) { return "image reference " + debug::quoted(e.image) + kImageRefAdvice; },
          [](const ConnectionFailed& e) { return "connection failed: " + e.failure.text(); },
          [](const InvalidHeaderValue& e) { return "invalid HTTP header value for " + e.header; },
          [](const ExecOutputIo& e) { return "failed to mirror exec output to " + e.stream; },
          [](const RemoteFileUtf8& e) { return "remote file " + e.path + " is not valid UTF-8"; },
          [](const LocalCommandIo& e) { return "failed to run local command " + debug::list_form(e.command); },
          [](const LocalCommandFailed& e) {
            return "local command " + debug::list_form(e.command) + " exited with " + std::to_string(e.exit_code) +
                   ": " + e.stderr_text;
          },
          [](const SourcePathNotUtf8& e) { return "source path " + debug::quoted_path(e.path) + " is not valid UTF-8"; },
          [](const SubmoduleNotInitialized& e) {
            return "submodule " + debug::quoted_path(e.path) +
                   " is not checked out, so the upload would silently omit its files; run `git submodule update "
                   "--init --recursive`";
          },
      },
      value_);
}

// Appends one cause to to_string() for the variants that name one below; Transport and Frame
// append their source's whole chain. For example, ExecOutputIo with stream "stdout" and source
// "broken pipe" gives "failed to mirror exec output to stdout: broken pipe". The catch-all leaves
// other texts unchanged, so a new variant with a cause needs its own lambda or the cause is lost.
// ConnectionFailed also lands there, which keeps its URL parse error out of the message.
std::string SdkError::chain() const {
  using namespace sdk_error;
  std::string text = to_string();
  std::visit(Overloaded{
                 [&](const Transport& e) { text += ": " + e.source.chain(); },
                 [&](const Frame& e) { text += ": " + e.source.chain(); },
                 [&](const InvalidHeaderValue& e) { text += ": " + e.source; },
                 [&](const ExecOutputIo& e) { text += ": " + e.source; },
                 [&](const RemoteFileUtf8& e) { text += ": " + e.source.to_string(); },
                 [&](const LocalCommandIo& e) { text += ": " + e.source; },
                 [](const auto&) {},
             },
             value_);
  return text;
}

// An explicit denial reason from the server wins over the wording of the detail: denied as
// forbidden with the detail "Unauthorized" is forbidden. The detail decides only when the
// rejection record or its reason is absent, or the reason is not one handled here. An error that
// is not a refused stream open is other.
RejectionClass stream_open_rejection_class(const SdkError& error) {
  const auto* rejected = error.as<sdk_error::StreamOpenRejected>();
  if (!rejected) return RejectionClass::other;
  if (rejected->rejection && rejected->rejection->denied) {
    switch (*rejected->rejection->denied) {
      case rpc_transport::wire::DenyReason::unauthenticated: return RejectionClass::unauthorized;
      case rpc_transport::wire::DenyReason::forbidden: return RejectionClass::forbidden;
      default: break;  // an unknown reason: the detail decides
    }
  }
  return classify_rejection_detail(rejected->detail);
}

ErrorCode error_code(const SdkError& error) {
  using namespace sdk_error;
  return std::visit(Overloaded{
                        [](const Transport&) { return ErrorCode::transport; },
                        [](const Frame&) { return ErrorCode::frame; },
                        [&](const StreamOpenRejected&) {
                          // One variant can yield three codes: Unauthorized (1), Forbidden (2) or,
                          // when the class is other, StreamOpenRejected (15). Callers see the
                          // difference, since 15 maps to the unavailable kind while 1 and 2 map to
                          // unauthorized and permission denied.
                          switch (stream_open_rejection_class(error)) {
                            case RejectionClass::unauthorized: return ErrorCode::unauthorized;
                            case RejectionClass::forbidden: return ErrorCode::forbidden;
                            case RejectionClass::other: break;
                          }
                          return ErrorCode::stream_open_rejected;
                        },
                        [](const Rpc& e) { return rpc_error_code(e.error); },
                        [](const VmReadyTimeout&) { return ErrorCode::vm_ready_timeout; },
                        [](const VmProgressStalled&) { return ErrorCode::vm_progress_stalled; },
                        [](const ExecFailed&) { return ErrorCode::exec_failed; },
                        [](const InvalidImageRef&) { return ErrorCode::invalid_image_ref; },
                        [](const ConnectionFailed&) { return ErrorCode::connection_failed; },
                        [](const InvalidHeaderValue&) { return ErrorCode::invalid_header_value; },
                        [](const ExecOutputIo&) { return ErrorCode::exec_output_io; },
                        [](const RemoteFileUtf8&) { return ErrorCode::remote_file_utf8; },
                        [](const LocalCommandIo&) { return ErrorCode::local_command_io; },
                        [](const LocalCommandFailed&) { return ErrorCode::local_command_failed; },
                        [](const SourcePathNotUtf8&) { return ErrorCode::source_path_not_utf8; },
                        [](const SubmoduleNotInitialized&) { return ErrorCode::submodule_not_initialized; },
                    },
                    error.value());
}

// The qualification is needed: inside the class the plain name finds this member, which takes no
// argument, and hides the free function.
ErrorCode SdkError::error_code() const { return core::error_code(*this); }

// Authentication can fail in the call's answer or while its stream opens, so both are checked. The
// result agrees with error_code() being unauthorized, and a change to either mapping should keep
// it so.
bool is_unauthorized(const SdkError& error) {
  if (const auto* rpc = error.as<sdk_error::Rpc>()) {
    return std::holds_alternative<rpc::error::Unauthorized>(rpc->error);
  }
  return stream_open_rejection_class(error) == RejectionClass::unauthorized;
}

SdkError sdk_error_from_stream(rpc_transport::StreamError error) {
  using namespace rpc_transport;
  // The rejection record is carried over whole, because the denial class and the retry decision
  // are both read from it later.
  if (const auto* rejected = error.as<stream_error::OpenRejected>()) {
    return sdk_error::StreamOpenRejected{rejected->method, rejected->detail, rejected->rejection};
  }
  // A failure to connect becomes Transport, so it reports code 13 instead of Frame's 14 and its
  // retry is judged by the transport rule.
  if (const auto* connect = error.as<stream_error::Connect>()) {
    return sdk_error::Transport{transport_error::Connect{connect->url, connect->detail}};
  }
  // The branches above only copy from the error, so it is still intact when moved here.
  return sdk_error::Frame{std::move(error)};
}

// Wrapping the message as an Rpc error gives a local failure the same code as a platform
// InternalError, and it is not retried.
SdkError sdk_internal_error(std::string message) {
  return sdk_error::Rpc{rpc::error::internal_error_from_message(std::move(message))};
}

// RateLimited and NotReady are always retryable, while VmBootFailed and Upstream carry their own
// flag. The rest are not, including CapacityExhausted and Conflict.
bool is_retryable_rpc_error(const rpc::error::Error& error) {
  using namespace rpc::error;
  if (std::holds_alternative<RateLimited>(error) || std::holds_alternative<NotReady>(error)) return true;
  if (const auto* boot = std::get_if<VmBootFailed>(&error)) return boot->retryable;
  if (const auto* upstream = std::get_if<Upstream>(&error)) return upstream->retryable;
  return false;
}

bool is_retryable_sdk_error(const SdkError& error) {
  using namespace sdk_error;
  // Once the process's exit has begun no call opens again.
  if (quic::exiting()) return false;
  if (const auto* e = error.as<Transport>()) return rpc_transport::is_retryable_transport_error(e->source);
  if (const auto* e = error.as<Frame>()) return rpc_transport::is_retryable_stream_error(e->source);
  // Without a rejection record there is no retry flag to read, so the refusal counts as final.
  if (const auto* e = error.as<StreamOpenRejected>()) return e->rejection && e->rejection->retryable;
  if (const auto* e = error.as<Rpc>()) return is_retryable_rpc_error(e->error);
  return false;
}

}  // namespace ze::core
