// Machine migrations and a machine's snapshot log.
//
// Errors report both machine-level records as "Vm" and the snapshot status
// as "Status", the same names the machine record and its status report;
// only the error's path tells them apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/schema.h"

namespace ze::rpc {

namespace vcs::migration {

// Completed, failed and cancelled are terminal; every other phase is in
// flight.
enum class Phase : std::uint32_t {
  planning = 0,
  capturing_source = 1,
  source_captured = 2,
  preparing_target = 3,
  restoring_target = 4,
  target_ready = 5,
  draining_source = 6,
  cutting_over = 7,
  vm_resumed = 8,
  committed = 9,
  cleaning_up = 10,
  completed = 11,
  failed = 12,
  cancelled = 13,
};
constexpr auto schema_of(codec::Tag<Phase>) {
  return codec::unit_enum<Phase>(
      "ze_rpc::vcs::migration::Phase", codec::kStrict, codec::unit<Phase::planning>("Planning"),
      codec::unit<Phase::capturing_source>("CapturingSource"), codec::unit<Phase::source_captured>("SourceCaptured"),
      codec::unit<Phase::preparing_target>("PreparingTarget"), codec::unit<Phase::restoring_target>("RestoringTarget"),
      codec::unit<Phase::target_ready>("TargetReady"), codec::unit<Phase::draining_source>("DrainingSource"),
      codec::unit<Phase::cutting_over>("CuttingOver"), codec::unit<Phase::vm_resumed>("VmResumed"),
      codec::unit<Phase::committed>("Committed"), codec::unit<Phase::cleaning_up>("CleaningUp"),
      codec::unit<Phase::completed>("Completed"), codec::unit<Phase::failed>("Failed"),
      codec::unit<Phase::cancelled>("Cancelled"));
}
// "planning", "capturing_source", ..., "cancelled".
std::string_view to_string(Phase phase);

// A migration of a running machine between nodes, in flight or the last
// one attempted. The unsigned 64-bit counters are reported as signed values,
// clamped at the signed maximum.
struct Vm {
  codec::Uuid migration_id{};  // this attempt, not the machine; cancelling takes it
  codec::Uuid vm_id{};
  codec::Uuid source_node_id{};
  codec::Uuid target_node_id{};
  Phase phase = Phase::planning;
  std::optional<std::uint64_t> actual_pause_us;  // µs, once the cutover happened
  std::optional<std::uint64_t> bytes_transferred;
  std::optional<std::string> failure_reason;
  std::int64_t created_at = 0;  // ms since the epoch
  std::optional<std::uint64_t> blackout_us;  // µs; unused by us
  friend bool operator==(const Vm&, const Vm&) = default;
};
constexpr auto schema_of(codec::Tag<Vm>) {
  return codec::message<Vm>("ze_rpc::vcs::migration::Vm",
                            codec::field<0>("migration_id", &Vm::migration_id),
                            codec::field<1>("vm_id", &Vm::vm_id),
                            codec::field<2>("source_node_id", &Vm::source_node_id),
                            codec::field<3>("target_node_id", &Vm::target_node_id),
                            codec::field<4>("phase", &Vm::phase),
                            codec::field<5>("actual_pause_us", &Vm::actual_pause_us),
                            codec::field<6>("bytes_transferred", &Vm::bytes_transferred),
                            codec::field<7>("failure_reason", &Vm::failure_reason),
                            codec::field<8>("created_at", &Vm::created_at),
                            codec::field<9>("blackout_us", &Vm::blackout_us));
}

}  // namespace vcs::migration

namespace vcs::snapshot {

// Capture is two-phase: a snapshot exists before its bytes are replicated,
// and only a ready one can be restored.
enum class Status : std::uint32_t { capturing = 0, ready = 1, failed = 2 };
constexpr auto schema_of(codec::Tag<Status>) {
  return codec::unit_enum<Status>("ze_rpc::vcs::snapshot::Status", codec::kStrict,
                                  codec::unit<Status::capturing>("Capturing"), codec::unit<Status::ready>("Ready"),
                                  codec::unit<Status::failed>("Failed"));
}
// "capturing", "ready" or "failed".
std::string_view to_string(Status status);

}  // namespace vcs::snapshot

namespace capture_progress {
// Only the wire index of the first variant is fixed; we never interpret it.
struct Pending {
  friend bool operator==(const Pending&, const Pending&) = default;
};
struct Replicating {
  std::optional<std::uint64_t> remaining_writes;
  friend bool operator==(const Replicating&, const Replicating&) = default;
};
}  // namespace capture_progress

// The progress of a snapshot capture; decoded, unused.
struct CaptureProgress : std::variant<capture_progress::Pending, capture_progress::Replicating> {
  using variant::variant;
};
constexpr auto schema_of(codec::Tag<CaptureProgress>) {
  using capture_progress::Replicating;
  return codec::enumeration<CaptureProgress>(
      "ze_rpc::CaptureProgress", codec::kStrict, codec::variant<0, capture_progress::Pending>("Pending"),
      codec::variant<1, Replicating>("Replicating",
                                     codec::field<0>("remaining_writes", &Replicating::remaining_writes)));
}

namespace vcs::snapshot {

// One entry of a machine's snapshot log: the whole machine at a point in
// time. Restoring takes this id, not the machine's.
struct Vm {
  codec::Uuid id{};
  codec::Uuid vm_id{};
  std::optional<codec::Uuid> parent_id;
  Status status = Status::capturing;
  std::uint32_t memory_mib = 0;
  std::optional<std::string> manifest_key;  // unused by us
  std::int64_t created_at_millis = 0;       // ms since the epoch
  std::optional<CaptureProgress> capture;   // unused by us
  friend bool operator==(const Vm&, const Vm&) = default;
};
constexpr auto schema_of(codec::Tag<Vm>) {
  return codec::message<Vm>("ze_rpc::vcs::snapshot::Vm",
                            codec::field<0>("id", &Vm::id),
                            codec::field<1>("vm_id", &Vm::vm_id),
                            codec::field<2>("parent_id", &Vm::parent_id),
                            codec::field<3>("status", &Vm::status),
                            codec::field<4>("memory_mib", &Vm::memory_mib),
                            codec::field<5>("manifest_key", &Vm::manifest_key),
                            codec::field<6>("created_at_millis", &Vm::created_at_millis),
                            codec::field<7>("capture", &Vm::capture));
}

}  // namespace vcs::snapshot

using MigrationVm = vcs::migration::Vm;
using MigrationPhase = vcs::migration::Phase;
using SnapshotVm = vcs::snapshot::Vm;
using SnapshotVmStatus = vcs::snapshot::Status;

}  // namespace ze::rpc
