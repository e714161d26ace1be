// Machine and agent-session requests as the client sends them: each
// round-trips with the values the client fills in, and the slot tables come
// out as the platform expects them.
#include <gtest/gtest.h>

#include "rpc_types/ops/vm.h"
#include "rpc_types/request_cases.h"

namespace ze::rpc {
namespace {

using namespace testing;

TEST(Requests, MachineRequestsRoundTripWithTheClientsValues) {
  namespace vm = ops::vm;
  const codec::Uuid machine = id_of(0x11);
  // The byte 0xFF never occurs in valid UTF-8, so a path checked as text would fail here. The hex
  // escape ends at the dot, which is not a hex digit.
  const codec::PathBytes guest_path{"/var/log/\xff.log"};  // paths need not be UTF-8
  // A value-initialised shell request is enough here: the case checks that it survives and takes
  // one slot.
  session::shell::Request plan{};
  // An absent field in the middle still costs an entry. vm.logs has 4 slots with or without the
  // start time, because the stream comes last; vm.reload has 4 because its final flag is written
  // behind two absent fields. The budget in vm.system_ready is the largest 64-bit value, so any
  // narrowing on the way would show.
  const RoundTrip cases[] = {
      case_of("vm.list", 2, vm::list::Request{}),
      case_of("vm.get", 1, vm::get::Request{{machine}}),
      case_of("vm.get_by_name", 1, vm::get_by_name::Request{"web"}),
      case_of("vm.start", 1, vm::start::Request{machine, std::nullopt}),
      case_of("vm.start named", 2, vm::start::Request{machine, "web"}),
      case_of("vm.stop", 1, vm::stop::Request{{machine}}),
      case_of("vm.restart", 1, vm::restart::Request{{machine}}),
      case_of("vm.delete", 1, vm::delete_::Request{{machine}}),
      case_of("vm.rename", 2, vm::rename::Request{machine, "db"}),
      case_of("vm.snapshot", 1, vm::snapshot::Request{{machine}}),
      case_of("vm.set_internet", 3, vm::set_internet::Request{machine, true, false}),
      case_of("vm.apply_groups", 2, vm::apply_groups::Request{machine, {"a", "b"}}),
      case_of("vm.apply_groups none", 2, vm::apply_groups::Request{machine, {}}),
      case_of("vm.reload", 4, vm::reload::Request{machine, std::nullopt, std::nullopt, true}),
      case_of("vm.sysrq", 2, vm::sysrq::Request{machine, 'b'}),
      case_of("vm.metrics", 1, vm::metrics::Request{{machine}}),
      case_of("vm.list_metrics", 0, vm::list_metrics::Request{}),
      case_of("vm.list_local_endpoints", 0, vm::list_local_endpoints::Request{}),
      case_of("vm.startup_info", 1, vm::startup_info::Request{{machine}}),
      case_of("vm.runtime_status", 1, vm::runtime_status::Request{{machine}}),
      case_of("vm.reconfigure_network", 1, vm::reconfigure_network::Request{{machine}}),
      case_of("vm.system_ready", 3, vm::system_ready::Request{machine, ReadinessTier::booted, 0xFFFFFFFFFFFFFFFFull}),
      case_of("vm.logs", 4, vm::logs::Request{machine, 100, std::nullopt, VmLogStream::workload}),
      case_of("vm.logs since", 4, vm::logs::Request{machine, 100, 1700000000000, VmLogStream::diagnostic}),
      case_of("vm.logs_stream", 2, vm::logs_stream::Request{machine, VmLogStream::kernel}),
      case_of("vm.spawn", 2, vm::spawn::Request{{machine, {"bash", "-c", "sleep 1 &"}, std::nullopt}}),
      case_of("vm.connect_token", 3, vm::connect_token::Request{machine, connect_audience::Exec{}}),
      case_of("vm.connect_token serial", 3, vm::connect_token::Request{machine, connect_audience::Serial{true}}),
      case_of("vm.connect_token forward", 3, vm::connect_token::Request{machine, connect_audience::PortForward{8080}}),
      case_of("vm.shell", 1, vm::shell::Request{plan}),
      case_of("vm.fs.list", 2, vm::fs::list::Request{machine, guest_path}),
      case_of("vm.fs.read_bytes", 3, vm::fs::read_bytes::Request{{machine, guest_path, 0, std::nullopt}}),
      case_of("vm.fs.read_stream", 5, vm::fs::read_stream::Request{{machine, guest_path, 10, std::nullopt}}),
      case_of("vm.secrets.set", 3, vm::secrets::set::Request{machine, "API_KEY", "v"}),
      case_of("vm.secrets.list", 1, vm::secrets::list::Request{{machine}}),
      case_of("vm.secrets.delete", 2, vm::secrets::delete_::Request{machine, "API_KEY"}),
      case_of("vm.vcs.list_snapshots", 1, vm::vcs::list_snapshots::Request{{machine}}),
      case_of("vm.vcs.get_migration", 1, vm::vcs::get_migration::Request{{machine}}),
      case_of("vm.vcs.migrate", 1, vm::vcs::migrate::Request{machine, std::nullopt}),
      case_of("vm.vcs.migrate to", 2, vm::vcs::migrate::Request{machine, "node-7"}),
      case_of("vm.vcs.cancel_migration", 1, vm::vcs::cancel_migration::Request{id_of(0x22)}),
      case_of("streaming.subscribe_vm_status", 1, ops::streaming::subscribe_vm_status::Request{{machine}}),
      case_of("exec", 3, session::exec::Request{{machine, {"ls", "-l"}, codec::PathBytes{"/srv"}}}),
  };
  expect_round_trips(cases);
}

// Checks exact bytes and single slots, including values the client fills in without the caller
// naming them.
TEST(Requests, MachineSlotTables) {
  const codec::Uuid machine = id_of(0x11);
  // The id as hex text, to be appended to the fixed header in the next check.
  const std::string id_hex = to_hex(Buffer(machine.begin(), machine.end()));

  // The bytes are version 02, a slot count of 1, then offset 0 and length 0x10 for the one slot,
  // followed by the 16 bytes of the id. Offsets count from the end of the slot table.
  EXPECT_EQ(to_hex(send(ops::vm::stop::Request{{machine}}).payload),
            "02 01 00 00 00 00 00 00 00 10 00 00 00 " + id_hex);
  // Two slots: the first has offset ff ff ff ff and length 0, which marks an absent field, and the
  // second has offset 0 and length 1. The single data byte 00 is a false flag.
  EXPECT_EQ(to_hex(send(ops::vm::list::Request{}).payload),
            to_hex(hex("02 | 02 00 00 00 | ff ff ff ff 00 00 00 00 | 00 00 00 00 01 00 00 00 | 00")));

  const Sent egress = send(ops::vm::set_internet::Request{machine, std::nullopt, true});
  // Three slots although the first setting is absent: the second one sits behind it and needs its
  // index kept.
  EXPECT_EQ(egress.slot_count(), 3u);
  EXPECT_FALSE(egress.slot(1));
  // With both settings absent nothing follows the id, so the table shrinks to one slot.
  EXPECT_EQ(send(ops::vm::set_internet::Request{machine, std::nullopt, std::nullopt}).slot_count(), 1u);

  // Without a length the table stops after the offset, at 3 slots; with a length of 10 it has 4.
  EXPECT_EQ(send(ops::vm::fs::read_bytes::Request{{machine, {"/f"}, 0, std::nullopt}}).slot_count(), 3u);
  EXPECT_EQ(send(ops::vm::fs::read_bytes::Request{{machine, {"/f"}, 0, 10}}).slot_count(), 4u);
  const Sent stream = send(ops::vm::fs::read_stream::Request{{machine, {"/f"}, 0, std::nullopt}});
  // The streaming form has a further value in slot 4 that is sent regardless, so the absent length
  // in slot 3 stays as an entry instead of being cut off.
  EXPECT_EQ(stream.slot_count(), 5u);
  EXPECT_FALSE(stream.slot(3));
  // Little-endian 0x00100000, which is 1048576, filled in by default.
  EXPECT_EQ(to_hex(*stream.slot(4)), "00 00 10 00");

  // The exec audience is variant 6 with no slots; the kind variant 0.
  const Sent token = send(ops::vm::connect_token::Request{machine, connect_audience::Exec{}});
  // The first four bytes are the variant index and the last four a slot count of 0.
  EXPECT_EQ(to_hex(*token.slot(1)), "06 00 00 00 00 00 00 00");
  EXPECT_EQ(to_hex(*token.slot(2)), "00 00 00 00 00 00 00 00");

  // The SysRq letter is one byte.
  EXPECT_EQ(*send(ops::vm::sysrq::Request{machine, 's'}).slot(1), Buffer{'s'});
  // The readiness tier asked for by the waits, and its budget.
  const Sent ready = send(ops::vm::system_ready::Request{machine, ReadinessTier::booted, 300000});
  // The booted tier is variant 1, again without slots.
  EXPECT_EQ(to_hex(*ready.slot(1)), "01 00 00 00 00 00 00 00");
  // 300000 is 0x493E0, stored as a little-endian 64-bit number.
  EXPECT_EQ(to_hex(*ready.slot(2)), "e0 93 04 00 00 00 00 00");
}

}  // namespace
}  // namespace ze::rpc
