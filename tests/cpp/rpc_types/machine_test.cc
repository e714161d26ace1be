/*
 * Reads machine records and machine replies from hand-built wire bytes and checks the resulting
 * value or the exact error text. vm_slots supplies the required fields, struct_message and
 * enum_message turn slots into a message, and decode reads that message the way a peer's message
 * is read. The cases vary one aspect at a time: a shorter table, a wrong variant index, a short
 * byte array or junk in slots the schema does not use. Two tests also go through the encoder and
 * back. The last test uses no bytes and pins the text shown to clients for enum values.
 */
#include "rpc_types/machine.h"

#include <gtest/gtest.h>

#include "rpc_types/ops/create.h"
#include "rpc_types/ops/vm.h"
#include "rpc_types/raw_slots.h"

namespace ze::rpc {
namespace {

using namespace testing;

// Reads a bare message body, with no version byte in front, under a budget sized from that same
// message. The round trips below call decode_versioned_unbounded instead, because encode_to_vec
// writes the version byte first.
template <class T>
Result<T, codec::DecodeError> decode(const Buffer& message) {
  codec::DecodeBudget budget(codec::peer_limits(message.size()));
  return codec::decode_message<T>(message, budget);
}

// The required fields of a machine (0 to 4, 7 to 9, 17, 18, 21, 22), plus
// whatever else the case adds.
std::vector<RawSlot> vm_slots(std::vector<RawSlot> extra = {}, std::uint32_t status = 2) {
  // Status is an enum message with no slots of its own, so the status argument is the bare variant
  // index; the default of 2 reads as running. Slot 9 is a bool held in one byte.
  std::vector<RawSlot> slots = {
      slot(0, Buffer(16, 0xAA)),
      slot(1, value_bytes(std::string("web"))),
      slot(2, value_bytes(std::string("ze/base:latest"))),
      slot(3, enum_message(status, 0, {})),
      slot(4, value_bytes(std::string("fd00::1"))),
      slot(7, value_bytes(std::uint32_t{1024})),
      slot(8, value_bytes(std::uint32_t{2})),
      slot(9, {0}),
      slot(17, value_bytes(std::int64_t{1700000000000})),
      slot(18, value_bytes(std::int64_t{1700000000001})),
      slot(21, Buffer(16, 0xBB)),
      slot(22, value_bytes(std::uint64_t{4096})),
  };
  // Extras land behind slot 22. With no extras the last element is therefore disk_bytes_used,
  // which FieldErrors relies on when it removes that field with pop_back.
  slots.insert(slots.end(), extra.begin(), extra.end());
  return slots;
}

// A table of 23 slots ends at index 22, so a field with a higher index has no entry at all and
// must fall back. The two internet flags fall back to true rather than false: a machine record
// without them reads as connected in both directions.
TEST(Vm, AbsentTrailingFieldsTakeTheirDefaults) {
  auto vm = decode<Vm>(struct_message(23, vm_slots()));
  ASSERT_TRUE(vm) << vm.error().to_string();
  EXPECT_EQ(vm->name, "web");
  EXPECT_EQ(vm->status, VmStatus::running);
  EXPECT_TRUE(vm->internet_ingress);
  EXPECT_TRUE(vm->internet_egress);
  EXPECT_EQ(static_cast<std::uint32_t>(vm->volume_backend), 0u);
  EXPECT_FALSE(vm->failure_kind);
  EXPECT_FALSE(vm->node_hostname);
  EXPECT_FALSE(vm->owner_username);
  EXPECT_FALSE(vm->source);
  EXPECT_FALSE(vm->region);
  EXPECT_EQ(vm->disk_bytes_used, 4096u);
}

// The expected text is the path of the field, a colon and then the cause. Status is a closed enum
// here: indices 0, 1 and 7 are refused, while 2 and 8 are accepted as running and stopped.
TEST(Vm, FieldErrors) {
  struct Case {
    Buffer message;
    std::string error;
  };
  std::vector<RawSlot> without_disk = vm_slots();
  // Drops slot 22. The first case then declares 22 slots, indices 0 to 21, so the required field
  // lies past the end of the table and is reported by name and index.
  without_disk.pop_back();
  const Case cases[] = {
      {struct_message(22, without_disk), "disk_bytes_used: missing field disk_bytes_used (22) for Vm"},
      {struct_message(23, vm_slots({}, 0)), "status: unknown variant index 0 for Status"},
      {struct_message(23, vm_slots({}, 1)), "status: unknown variant index 1 for Status"},
      {struct_message(23, vm_slots({}, 7)), "status: unknown variant index 7 for Status"},
      {struct_message(23, {slot(0, Buffer(15, 0))}), "id: UUID must be 16 bytes, got 15"},
  };
  // The last case holds nothing but a 15-byte id, so the other required fields are missing too.
  // The id error is still the expected one, which pins that reading stops at the first bad field
  // in slot order.
  for (const auto& c : cases) EXPECT_EQ(decode<Vm>(c.message).error().to_string(), c.error);
  auto stopped = decode<Vm>(struct_message(23, vm_slots({}, 8)));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, VmStatus::stopped);
}

// An offset or length is checked when its field is read, not for the table as a whole. A message
// may therefore carry broken entries in unused slots and must still decode to the same machine as
// one without them.
TEST(Vm, SlotsOutsideTheSchemaAreNeverRead) {
  // Thirty slots instead of 23 put entries 23 to 29 inside the table without content, and the
  // record must still decode.
  auto plain = decode<Vm>(struct_message(30, vm_slots()));
  // Junk, and offsets far outside the message, in slots 10 to 13 and 20.
  auto junk = decode<Vm>(struct_message(
      30, vm_slots({slot(10, {1, 2, 3}), raw_slot(11, 99999, 7), slot(12, {}), raw_slot(13, 5, 0xFFFFFF),
                    raw_slot(20, 0xFFFFFFF0, 1)})));
  ASSERT_TRUE(plain);
  ASSERT_TRUE(junk) << junk.error().to_string();
  EXPECT_EQ(*plain, *junk);
}

// Sends a filled-in machine through the versioned encoder and decoder. Values are chosen to differ
// from what an absent field would give, so that a dropped field breaks the comparison.
TEST(Vm, EveryFieldRoundTrips) {
  Vm vm;
  vm.id[0] = 1;
  vm.name = "web";
  vm.image = "img";
  vm.status = VmStatus::failed;
  vm.ipv6 = "fd00::2";
  vm.ipv4 = "10.0.0.2";
  vm.subdomain = "web.example";
  vm.memory_mib = 512;
  vm.cpu_cores = 1;
  vm.ephemeral = true;
  vm.started_at = 1;
  vm.stopped_at = 2;
  vm.failure_reason = "oom";
  vm.created_at = 3;
  vm.updated_at = 4;
  vm.owner_id[15] = 9;
  vm.disk_bytes_used = 5;
  // False is the telling value for both flags: they default to true when absent, so an encoder
  // that left them out would turn them back on.
  vm.internet_ingress = false;
  vm.internet_egress = false;
  // 4000 is cast in as a raw index to show that the encoder, too, passes on a failure kind by its
  // number.
  vm.failure_kind = static_cast<FailureKind>(4000);
  vm.node_hostname = "node-1";
  vm.owner_username = "ada";
  vm.source = VmSource{"/nix/store/x-system", "default", SourceProvenance{"abc", 1700000000, true}};
  auto back = codec::decode_versioned_unbounded<Vm>(*codec::encode_to_vec(vm));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, vm);
}

// Unlike VmStatus, this enum is open: an index the reader does not know is stored as it came
// instead of failing the whole machine record.
TEST(FailureKind, UnknownIndicesAreKept) {
  for (std::uint32_t index : {11u, 4000u}) {
    auto kind = decode<FailureKind>(enum_message(index, 0, {}));
    ASSERT_TRUE(kind);
    EXPECT_EQ(static_cast<std::uint32_t>(*kind), index);
  }
}

TEST(MachineReplies, DefaultedFields) {
  // A create reply with only the machine.
  auto created = decode<ops::vm::build_commit::Success>(struct_message(1, {slot(0, struct_message(23, vm_slots()))}));
  // The outer table has one slot, holding a complete machine message. The remaining reply fields
  // lie past its end: the list reads empty, readiness reads as NotRequested and the flag as false.
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_TRUE(created->attached_secrets.empty());
  EXPECT_TRUE(std::holds_alternative<readiness::NotRequested>(created->readiness));
  EXPECT_FALSE(created->deduplicated);
  EXPECT_FALSE(created->trace_url);

  // A not-ready readiness reply without its wait.
  auto not_ready = decode<ops::vm::system_ready::Success>(enum_message(1, 1, {slot(0, enum_message(1, 0, {}))}));
  ASSERT_TRUE(not_ready) << not_ready.error().to_string();
  // The outer variant 1 selects NotReady, and its single slot holds the reason, itself variant 1.
  // The wait and the detail have no slot; the wait becomes 0 while the detail stays absent.
  const auto& nr = std::get<ops::vm::system_ready::NotReady>(*not_ready);
  EXPECT_EQ(nr.waited_ms, 0u);
  EXPECT_EQ(nr.reason, SystemNotReadyReason::guest_not_ready);
  EXPECT_FALSE(nr.detail);
}

TEST(MachineReplies, AbsentStaysAbsent) {
  // A stage in slot 1 is not part of the schema; stages not run stay absent.
  auto stages =
      decode<StartupStages>(struct_message(3, {slot(1, value_bytes(std::uint64_t{7})), slot(2, value_bytes(std::uint64_t{9}))}));
  ASSERT_TRUE(stages);
  // The 7 in slot 1 is dropped and the 9 in slot 2 becomes the second member, so member position
  // and slot index differ in this type.
  EXPECT_EQ(*stages, (StartupStages{std::nullopt, 9, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));

  auto reload = decode<ops::vm::reload::Success>(
      struct_message(3, {slot(0, value_bytes(std::int32_t{10})), slot(2, value_bytes(std::int32_t{-1}))}));
  ASSERT_TRUE(reload);
  // Slot 1 lies inside the three-slot table but was not given, so it reads as absent between 10
  // and -1, not as 0.
  EXPECT_EQ(*reload, (ops::vm::reload::Success{10, std::nullopt, -1}));
}

// Covers enums whose variants carry fields, and the names used in their errors. Those names are
// the declared wire names: VmLogStream reports itself as LogStream, and the reply enum as plain
// Success.
TEST(MachineReplies, EnumsWithData) {
  // Readiness 0 carries nothing, whatever its slot table holds.
  auto readiness = decode<Readiness>(enum_message(0, 2, {raw_slot(0, 77, 77), slot(1, {1})}));
  ASSERT_TRUE(readiness);
  EXPECT_TRUE(std::holds_alternative<readiness::NotRequested>(*readiness));
  EXPECT_EQ(decode<Readiness>(enum_message(3, 0, {})).error().to_string(), "unknown variant index 3 for Readiness");
  EXPECT_EQ(decode<ops::vm::system_ready::Success>(enum_message(2, 0, {})).error().to_string(),
            "unknown variant index 2 for Success");
  // Variant 1 is Absent and its slot 0 holds a reason with index 2. The error path names the
  // variant before the field, giving "::Absent.reason".
  EXPECT_EQ(decode<RuntimeStatusObservation>(enum_message(1, 1, {slot(0, enum_message(2, 0, {}))})).error().to_string(),
            "::Absent.reason: unknown variant index 2 for RuntimeStatusAbsenceReason");
  EXPECT_EQ(decode<VmLogStream>(enum_message(5, 0, {})).error().to_string(), "unknown variant index 5 for LogStream");
  EXPECT_EQ(decode<StartupMode>(enum_message(3, 0, {})).error().to_string(), "unknown variant index 3 for StartupMode");

  ops::vm::connect_token::Success token{"https://agent", "jwt", std::nullopt, 5, 0};
  auto short_print = struct_message(5, {slot(0, value_bytes(std::string("e"))), slot(1, value_bytes(std::string("j"))),
                                        slot(2, Buffer(31, 0)), slot(3, value_bytes(std::int64_t{1})),
                                        slot(4, value_bytes(std::uint32_t{1}))});
  // The other four slots are well formed, so the 31-byte fingerprint is the one thing that can
  // fail.
  EXPECT_EQ(decode<ops::vm::connect_token::Success>(short_print).error().to_string(),
            "cert_fingerprint_sha256: byte array: expected 32 bytes, got 31");
  auto back = codec::decode_versioned_unbounded<ops::vm::connect_token::Success>(*codec::encode_to_vec(token));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, token);
}

// These strings are what clients see, so changing one changes visible output. For variants that
// carry data the text depends on the variant alone.
TEST(MachineTexts, ClientFacingValues) {
  EXPECT_EQ(client_text(VmStatus::running), "running");
  EXPECT_EQ(client_text(VmStatus::stopped), "stopped");
  EXPECT_EQ(client_text(VmStatus::failed), "failed");
  // Two log stream values share the text "workload", so the text cannot be turned back into a
  // unique value.
  EXPECT_EQ(client_text(VmLogStream::legacy_workload), "workload");
  EXPECT_EQ(client_text(VmLogStream::workload), "workload");
  EXPECT_EQ(client_text(VmLogStream::kernel), "kernel");
  EXPECT_EQ(client_text(VmLogStream::platform), "platform");
  EXPECT_EQ(client_text(VmLogStream::diagnostic), "diagnostic");
  // A default-constructed Readiness holds its first alternative, NotRequested.
  EXPECT_EQ(client_text(Readiness{}), "not_requested");
  EXPECT_EQ(client_text(Readiness{readiness::Ready{"t"}}), "ready");
  EXPECT_EQ(client_text(Readiness{readiness::NotReady{1, std::nullopt}}), "not_ready");
  EXPECT_EQ(client_text(StartupMode::golden_restore), "golden_restore");
  EXPECT_EQ(client_text(RuntimeStatusAbsenceReason::not_tracked_by_vmm), "not_tracked_by_vmm");
}

}  // namespace
}  // namespace ze::rpc
