// The texts by which account resource values reach callers.
#include "rpc_types/secrets.h"
#include "rpc_types/vcs.h"

namespace ze::rpc {

std::string_view to_string(SecretInjection injection) {
  return injection == SecretInjection::file ? "file" : "env";
}

namespace vcs::migration {
std::string_view to_string(Phase phase) {
  switch (phase) {
    case Phase::planning: return "planning";
    case Phase::capturing_source: return "capturing_source";
    case Phase::source_captured: return "source_captured";
    case Phase::preparing_target: return "preparing_target";
    case Phase::restoring_target: return "restoring_target";
    case Phase::target_ready: return "target_ready";
    case Phase::draining_source: return "draining_source";
    case Phase::cutting_over: return "cutting_over";
    case Phase::vm_resumed: return "vm_resumed";
    case Phase::committed: return "committed";
    case Phase::cleaning_up: return "cleaning_up";
    case Phase::completed: return "completed";
    case Phase::failed: return "failed";
    case Phase::cancelled: return "cancelled";
  }
  return "";  // strict: a decoded value is always one of the above
}
}  // namespace vcs::migration

namespace vcs::snapshot {
std::string_view to_string(Status status) {
  switch (status) {
    case Status::capturing: return "capturing";
    case Status::ready: return "ready";
    case Status::failed: return "failed";
  }
  return "";
}
}  // namespace vcs::snapshot

}  // namespace ze::rpc
