/*
 * Turns machine enums and the readiness variant into fixed lowercase texts; each result views a
 * string literal, so it stays valid after the argument is gone. The enum switches have no default
 * label, which lets a compiler warn when a new enumerator lacks a text.
 */
#include "rpc_types/machine.h"

namespace ze::rpc {

std::string_view client_text(VmStatus status) {
  switch (status) {
    case VmStatus::running: return "running";
    case VmStatus::stopped: return "stopped";
    case VmStatus::failed: return "failed";
  }
  return "unknown";  // unreachable: the decoder refuses other indices
}

std::string_view client_text(VmLogStream stream) {
  switch (stream) {
    case VmLogStream::kernel: return "kernel";
    case VmLogStream::legacy_workload:
    case VmLogStream::workload: return "workload";
    case VmLogStream::platform: return "platform";
    case VmLogStream::diagnostic: return "diagnostic";
  }
  return "unknown";
}

// Goes by position in the variant's type list, so reordering the alternatives of `Readiness` would
// silently change these texts. The wait time and detail are dropped.
std::string_view client_text(const Readiness& readiness) {
  switch (readiness.index()) {
    case 0: return "not_requested";
    case 1: return "ready";
    default: return "not_ready";
  }
}

std::string_view client_text(StartupMode mode) {
  switch (mode) {
    case StartupMode::full_boot: return "full_boot";
    case StartupMode::golden_restore: return "golden_restore";
    case StartupMode::fork_restore: return "fork_restore";
  }
  // Reached only by a value outside the enumerators, such as 3 cast to `StartupMode`.
  return "unknown";
}

std::string_view client_text(RuntimeStatusAbsenceReason reason) {
  switch (reason) {
    case RuntimeStatusAbsenceReason::not_tracked_by_node_agent: return "not_tracked_by_node_agent";
    case RuntimeStatusAbsenceReason::not_tracked_by_vmm: return "not_tracked_by_vmm";
  }
  return "unknown";
}

}  // namespace ze::rpc
