/*
 * Turns runtime states and issues into text for people to read. Plain enums take their names from
 * the codec's variant table, while the two composite values append their number in brackets.
 */
#include "vmm_runtime_types/runtime_status.h"

#include "codec/variant_text.h"

namespace ze::vmm_runtime_types {

// Every enum here is strict, so a decoded value is always a declared one.

std::string_view to_string(VmRuntimeState value) { return codec::variant_text(value); }

// Unlike the other enums here, this one asks for upper-case text.
std::string_view to_string(VmWorkerHealthState value) { return codec::variant_text(value, codec::TextCase::upper); }

std::string_view to_string(ControlIssue value) { return codec::variant_text(value); }

std::string_view to_string(NetworkIssue value) { return codec::variant_text(value); }

std::string_view to_string(StorageIssue value) { return codec::variant_text(value); }

std::string_view to_string(VirtioMemIssue value) { return codec::variant_text(value); }

std::string_view to_string(CaptureIssue value) { return codec::variant_text(value); }

std::string_view to_string(VcpuStuckTrigger value) { return codec::variant_text(value); }

std::string vcpu_issue_text(const VcpuIssue& issue) {
  if (const auto* run = std::get_if<VcpuRun>(&issue)) {
    return "vcpu_run(errno=" + std::to_string(run->errno_) + ")";
  }
  // std::get throws std::bad_variant_access if the issue holds some other alternative.
  return "interrupted_spin(streak=" + std::to_string(std::get<InterruptedSpin>(issue).interrupted_streak) + ")";
}

std::string vcpu_stuck_text(const VcpuStuck& stuck) {
  std::string text(to_string(stuck.trigger));
  // Presence decides, not the value: a stall of 0 still adds "(stalled_ms=0)", and an absent one
  // leaves the trigger alone.
  if (stuck.stalled_ms) text += "(stalled_ms=" + std::to_string(*stuck.stalled_ms) + ")";
  return text;
}

}  // namespace ze::vmm_runtime_types
