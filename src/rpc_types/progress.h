// The progress event of long machine operations ("vm.start",
// "vm.vcs.restore", "vm.build_commit"), streamed as yields, with its
// one-line text.
//
// Open enums throughout: a newer platform may add events without breaking a
// stream; we see `codec::Unknown` with the index and go on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/schema.h"
#include "rpc_types/machine.h"

namespace ze::rpc {

namespace step_failure_field {
// Attempts, ElapsedMs and DeadlineMs all hold a std::uint64_t. Wrapping each in its own struct
// lets a visitor or std::get pick them by type, which bare integers in the variant would not
// allow.
struct Attempts {
  std::uint64_t value = 0;
  friend bool operator==(const Attempts&, const Attempts&) = default;
};
// Signed 32-bit, unlike the unsigned counts and times beside it.
struct LastErrno {
  std::int32_t value = 0;  // the operating system's error number
  friend bool operator==(const LastErrno&, const LastErrno&) = default;
};
// Differs from DeadlineMs only by type, so code that unwraps `value` early loses which of the two
// it had.
struct ElapsedMs {
  std::uint64_t value = 0;
  friend bool operator==(const ElapsedMs&, const ElapsedMs&) = default;
};
struct DeadlineMs {
  std::uint64_t value = 0;
  friend bool operator==(const DeadlineMs&, const DeadlineMs&) = default;
};
// Owns its text, so the fact stays valid after the decoded input is gone.
struct Device {
  std::string value;
  friend bool operator==(const Device&, const Device&) = default;
};
// The one alternative here with two values, so its schema entry names the slots "id" and "trigger"
// instead of repeating the variant's name.
struct Vcpu {
  std::uint32_t id = 0;
  std::string trigger;
  friend bool operator==(const Vcpu&, const Vcpu&) = default;
};
}  // namespace step_failure_field

// One fact about a failed step. The first five variants hold one value in
// slot 0, named after the variant.
struct StepFailureField
    : std::variant<step_failure_field::Attempts, step_failure_field::LastErrno, step_failure_field::ElapsedMs,
                   step_failure_field::DeadlineMs, step_failure_field::Device, step_failure_field::Vcpu,
                   codec::Unknown> {
  using variant::variant;
};
// Binds each wire index to its alternative and each slot to a member. Indices and slots are the
// contract with the sender: give a new fact a fresh index, and leave the existing numbers as they
// are. codec::Unknown gets no entry because it stands for whatever is not listed.
constexpr auto schema_of(codec::Tag<StepFailureField>) {
  namespace f = step_failure_field;
  // kOpen makes an unlisted index, such as 6, decode as codec::Unknown, so one unfamiliar fact
  // does not fail the StepFailed event that carries it.
  return codec::enumeration<StepFailureField>(
      "ze_rpc::StepFailureField", codec::kOpen,
      codec::variant<0, f::Attempts>("Attempts", codec::field<0>("Attempts", &f::Attempts::value)),
      codec::variant<1, f::LastErrno>("LastErrno", codec::field<0>("LastErrno", &f::LastErrno::value)),
      codec::variant<2, f::ElapsedMs>("ElapsedMs", codec::field<0>("ElapsedMs", &f::ElapsedMs::value)),
      codec::variant<3, f::DeadlineMs>("DeadlineMs", codec::field<0>("DeadlineMs", &f::DeadlineMs::value)),
      codec::variant<4, f::Device>("Device", codec::field<0>("Device", &f::Device::value)),
      codec::variant<5, f::Vcpu>("Vcpu", codec::field<0>("id", &f::Vcpu::id),
                                 codec::field<1>("trigger", &f::Vcpu::trigger)));
}

namespace ops::vm::progress {

// The variants. Times are milliseconds unless named otherwise; `step_id`
// ties the Step* events of one step together once steps interleave.
struct PullingImage {
  // to_string gives this event and ResolvingImage the same "resolving template" wording; only the
  // type or event_kind tells them apart.
  std::string image;
  friend bool operator==(const PullingImage&, const PullingImage&) = default;
};
// `node` is the physical node, `region` the public slug.
struct AllocatingVm {
  // Independent of `region`: either, both or neither may be set, and to_string words all four
  // cases.
  std::optional<std::string> node;
  std::optional<std::string> region;
  friend bool operator==(const AllocatingVm&, const AllocatingVm&) = default;
};
// Same shape as PullingImage but a type of its own, because it has its own wire index, 2 instead
// of 0.
struct ResolvingImage {
  std::string image;
  friend bool operator==(const ResolvingImage&, const ResolvingImage&) = default;
};
// Carries only the image; the file, block and byte counts come with RootfsConverted.
struct ConvertingRootfs {
  std::string image;
  friend bool operator==(const ConvertingRootfs&, const ConvertingRootfs&) = default;
};
struct IndexingRootfsManifest {
  std::uint64_t files = 0;
  // Selects the wording: true reads "Reusing rootfs index", false "Indexing rootfs".
  bool cached = false;
  std::string cache_reason;  // why the cache did or did not hit; absent reads as empty
  friend bool operator==(const IndexingRootfsManifest&, const IndexingRootfsManifest&) = default;
};
// StartingVm, Running and Ready carry the same single id, so the alternative's type is all that
// says which state is reported.
struct StartingVm {
  codec::Uuid vm_id{};
  friend bool operator==(const StartingVm&, const StartingVm&) = default;
};
struct Running {
  codec::Uuid vm_id{};
  friend bool operator==(const Running&, const Running&) = default;
};
// The id is a snapshot's, not a machine's, so it must not be matched against the `vm_id` of the
// other events.
struct Forking {
  codec::Uuid snapshot_id{};
  friend bool operator==(const Forking&, const Forking&) = default;
};
struct Ready {
  codec::Uuid vm_id{};
  friend bool operator==(const Ready&, const Ready&) = default;
};
// Has no payload, so any two compare equal. A reason, where there is one, travels in StepFailed.
struct Failed {
  friend bool operator==(const Failed&, const Failed&) = default;
};
struct RootfsConverted {
  std::string image;
  std::uint64_t file_count = 0;
  std::uint64_t block_count = 0;
  // Plain bytes; to_string divides by 1'048'576 for display, so read this field when the exact
  // size matters.
  std::uint64_t total_bytes = 0;
  // Changes only the first word of the text, "Cached" or "Converted"; the counts are printed
  // either way.
  bool from_cache = false;
  friend bool operator==(const RootfsConverted&, const RootfsConverted&) = default;
};
// Gives the duration alone; the file count is in IndexingRootfsManifest.
struct IndexedRootfsManifest {
  std::uint64_t elapsed_ms = 0;
  friend bool operator==(const IndexedRootfsManifest&, const IndexedRootfsManifest&) = default;
};
struct RegisteringRootfsChunks {
  std::uint64_t chunks = 0;
  friend bool operator==(const RegisteringRootfsChunks&, const RegisteringRootfsChunks&) = default;
};
// Repeats the chunk count of RegisteringRootfsChunks and adds the duration, so its line can be
// worded without remembering the earlier event.
struct RegisteredRootfsChunks {
  std::uint64_t chunks = 0;
  std::uint64_t elapsed_ms = 0;
  // Not part of the text from to_string.
  std::uint64_t new_chunks = 0;  // a legacy count; absent reads as 0
  friend bool operator==(const RegisteredRootfsChunks&, const RegisteredRootfsChunks&) = default;
};
struct ServerVersion {
  std::string version;
  // Multiply by 1000 before comparing with a millisecond time such as Preview::created_at. The
  // text shows only `version`.
  std::optional<std::int64_t> committed_at;  // Unix epoch seconds, not ms
  friend bool operator==(const ServerVersion&, const ServerVersion&) = default;
};
// `total` items counted in `unit` are expected, 0 when unknown.
struct StepStarted {
  // The text from to_string leaves the id out of every Step* line, so a caller that shows
  // interleaved steps has to read it from the event.
  std::uint64_t step_id = 0;
  // Optional, so that a step with no parent stays distinct from one whose parent has id 0.
  std::optional<std::uint64_t> parent_id;
  std::string name;
  std::string unit;
  std::uint64_t total = 0;
  friend bool operator==(const StepStarted&, const StepStarted&) = default;
};
// Has neither name nor unit; to show them, keep the StepStarted with the same `step_id`.
struct StepProgress {
  std::uint64_t step_id = 0;
  std::uint64_t done = 0;
  // Can be 0, so check it before working out a percentage.
  std::uint64_t total = 0;
  friend bool operator==(const StepProgress&, const StepProgress&) = default;
};
// Only the id says which step ended, as the text is a bare "Step done".
struct StepDone {
  std::uint64_t step_id = 0;
  friend bool operator==(const StepDone&, const StepDone&) = default;
};
struct StepFailed {
  std::uint64_t step_id = 0;
  std::string reason;
  // Empty when no kind was given, which is different from any particular kind.
  std::optional<FailureKind> failure_kind;
  // May hold codec::Unknown entries, so a visitor must handle them. to_string prints only
  // `reason`; these facts are for callers that inspect the event.
  std::vector<StepFailureField> detail;  // absent reads as empty
  friend bool operator==(const StepFailed&, const StepFailed&) = default;
};
// Shown as "key=value" with no quoting, so take the two members, not the text, when they must be
// told apart exactly.
struct StepDebug {
  std::uint64_t step_id = 0;
  std::string key;
  std::string value;
  friend bool operator==(const StepDebug&, const StepDebug&) = default;
};
// Has no `step_id`, unlike the Step* events, so it cannot be tied to a step by id.
struct BuildFilesystemSubstep {
  std::string name;
  std::uint64_t elapsed_ms = 0;
  friend bool operator==(const BuildFilesystemSubstep&, const BuildFilesystemSubstep&) = default;
};
// Free text for the step named by `step_id`, printed unchanged after "Step detail: ".
struct StepDetail {
  std::uint64_t step_id = 0;
  std::string detail;
  friend bool operator==(const StepDetail&, const StepDetail&) = default;
};

// One step of a long machine operation. Wire indices 11 and 15 belong to
// no variant and read as Unknown, like any index above 23.
struct Event
    : std::variant<PullingImage, AllocatingVm, ResolvingImage, ConvertingRootfs, IndexingRootfsManifest, StartingVm,
                   Running, Forking, Ready, Failed, RootfsConverted, IndexedRootfsManifest, RegisteringRootfsChunks,
                   RegisteredRootfsChunks, ServerVersion, StepStarted, StepProgress, StepDone, StepFailed, StepDebug,
                   BuildFilesystemSubstep, StepDetail, codec::Unknown> {
  using variant::variant;
};
// Wire indices are written out because they differ from positions in the std::variant. The gaps at
// 11 and 15 shift later entries: IndexedRootfsManifest is alternative 11 but wire index 12, and
// ServerVersion is alternative 14 but wire index 16. Do not use variant::index() as a wire index.
constexpr auto schema_of(codec::Tag<Event>) {
  using codec::field;
  using codec::variant;
  // The quoted variant names are also what event_kind returns, so renaming one changes what
  // callers see. Slots marked defaulted (`cache_reason`, `new_chunks`, `detail`) may be absent,
  // and each is the last slot of its variant, so leaving it out moves no other slot.
  return codec::enumeration<Event>(
      "ze_rpc::ops::vm::progress::Event", codec::kOpen,
      variant<0, PullingImage>("PullingImage", field<0>("image", &PullingImage::image)),
      variant<1, AllocatingVm>("AllocatingVm", field<0>("node", &AllocatingVm::node),
                               field<1>("region", &AllocatingVm::region)),
      variant<2, ResolvingImage>("ResolvingImage", field<0>("image", &ResolvingImage::image)),
      variant<3, ConvertingRootfs>("ConvertingRootfs", field<0>("image", &ConvertingRootfs::image)),
      variant<4, IndexingRootfsManifest>("IndexingRootfsManifest", field<0>("files", &IndexingRootfsManifest::files),
                                         field<1>("cached", &IndexingRootfsManifest::cached),
                                         codec::defaulted<2>("cache_reason", &IndexingRootfsManifest::cache_reason)),
      variant<5, StartingVm>("StartingVm", field<0>("vm_id", &StartingVm::vm_id)),
      variant<6, Running>("Running", field<0>("vm_id", &Running::vm_id)),
      variant<7, Forking>("Forking", field<0>("snapshot_id", &Forking::snapshot_id)),
      variant<8, Ready>("Ready", field<0>("vm_id", &Ready::vm_id)),
      variant<9, Failed>("Failed"),
      variant<10, RootfsConverted>("RootfsConverted", field<0>("image", &RootfsConverted::image),
                                   field<1>("file_count", &RootfsConverted::file_count),
                                   field<2>("block_count", &RootfsConverted::block_count),
                                   field<3>("total_bytes", &RootfsConverted::total_bytes),
                                   field<4>("from_cache", &RootfsConverted::from_cache)),
      variant<12, IndexedRootfsManifest>("IndexedRootfsManifest",
                                         field<0>("elapsed_ms", &IndexedRootfsManifest::elapsed_ms)),
      variant<13, RegisteringRootfsChunks>("RegisteringRootfsChunks",
                                           field<0>("chunks", &RegisteringRootfsChunks::chunks)),
      variant<14, RegisteredRootfsChunks>("RegisteredRootfsChunks",
                                          field<0>("chunks", &RegisteredRootfsChunks::chunks),
                                          field<1>("elapsed_ms", &RegisteredRootfsChunks::elapsed_ms),
                                          codec::defaulted<2>("new_chunks", &RegisteredRootfsChunks::new_chunks,
                                                              std::uint64_t{0})),
      variant<16, ServerVersion>("ServerVersion", field<0>("version", &ServerVersion::version),
                                 field<1>("committed_at", &ServerVersion::committed_at)),
      variant<17, StepStarted>("StepStarted", field<0>("step_id", &StepStarted::step_id),
                               field<1>("parent_id", &StepStarted::parent_id), field<2>("name", &StepStarted::name),
                               field<3>("unit", &StepStarted::unit), field<4>("total", &StepStarted::total)),
      variant<18, StepProgress>("StepProgress", field<0>("step_id", &StepProgress::step_id),
                                field<1>("done", &StepProgress::done), field<2>("total", &StepProgress::total)),
      variant<19, StepDone>("StepDone", field<0>("step_id", &StepDone::step_id)),
      variant<20, StepFailed>("StepFailed", field<0>("step_id", &StepFailed::step_id),
                              field<1>("reason", &StepFailed::reason),
                              field<2>("failure_kind", &StepFailed::failure_kind),
                              codec::defaulted<3>("detail", &StepFailed::detail)),
      variant<21, StepDebug>("StepDebug", field<0>("step_id", &StepDebug::step_id), field<1>("key", &StepDebug::key),
                             field<2>("value", &StepDebug::value)),
      variant<22, BuildFilesystemSubstep>("BuildFilesystemSubstep", field<0>("name", &BuildFilesystemSubstep::name),
                                          field<1>("elapsed_ms", &BuildFilesystemSubstep::elapsed_ms)),
      variant<23, StepDetail>("StepDetail", field<0>("step_id", &StepDetail::step_id),
                              field<1>("detail", &StepDetail::detail)));
}

// The event's kind as callers see it: the variant's name ("PullingImage",
// ..., "StepDetail"), or "Unknown".
std::string_view event_kind(const Event& event);

// The event's one-line human-readable text, such as "Allocating VM on n7
// (us-west-1)" or "Unknown progress event (wire index 11)".
std::string to_string(const Event& event);

}  // namespace ops::vm::progress
}  // namespace ze::rpc
