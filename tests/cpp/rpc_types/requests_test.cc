// Requests as the client sends them: every request round-trips with the
// values the client fills in, and the slot tables come out as the platform
// expects them.
#include <functional>

#include <gtest/gtest.h>

#include "rpc_types/ops/account_requests.h"
#include "rpc_types/ops/vm_requests.h"
#include "rpc_types/raw_slots.h"

namespace ze::rpc {
namespace {

using namespace testing;

// Repeats one byte through the whole id, so id_of(0x11) is sixteen bytes of 11 and is easy to spot
// in a hex dump.
codec::Uuid id_of(std::uint8_t b) {
  codec::Uuid id{};
  id.fill(b);
  return id;
}

// The top-level request behind the version byte.
struct Sent {
  Buffer payload;
  // The count is the little-endian u32 right after the version byte, so the payload must hold at
  // least 5 bytes. This fits struct requests only, since an enum message has its variant index in
  // that place.
  std::uint32_t slot_count() const { return codec::load_u32(payload.data() + 1); }
  // Absent slots read as nullopt.
  std::optional<Buffer> slot(std::uint32_t i) const {
    // The struct message starts at byte 1; with the version byte left in, the count and the whole
    // slot table would be read one byte off.
    auto view = codec::open_struct_view(codec::Bytes(payload).subspan(1));
    EXPECT_TRUE(view);
    // Two layers come back: the outer one tells whether the slot could be read, the inner one
    // whether the field is present. That keeps an absent field apart from a malformed table.
    auto field = codec::field_slice(*view, i);
    EXPECT_TRUE(field);
    if (!*field) return std::nullopt;
    // The bytes are copied out, so the result stays valid after the Sent is gone. The SysRq
    // expectation below relies on this, as it calls slot on a temporary.
    return Buffer((*field)->begin(), (*field)->end());
  }
};

// Encodes a request together with its version byte, which is why the readers in Sent skip one
// byte.
template <class R>
Sent send(const R& request) {
  auto payload = codec::encode_to_vec(request);
  EXPECT_TRUE(payload);
  return Sent{*payload};
}

// The request type is hidden behind the two functions, so rows for unrelated request types fit in
// one array.
struct RoundTrip {
  std::string_view op;
  std::uint32_t slots;  // the slot count written
  std::function<Sent()> send;
  std::function<bool(const Buffer&)> reads_back;
};

// Builds a row from a request taken by value; each lambda keeps its own copy, so the row does not
// depend on the caller's object. Nothing is encoded until the row's send is called. The request
// type needs an equality operator for the comparison after decoding.
template <class R>
RoundTrip case_of(std::string_view op, std::uint32_t slots, R request) {
  return RoundTrip{op, slots, [request] { return send(request); },
                   [request](const Buffer& payload) {
                     auto back = codec::decode_versioned_unbounded<R>(payload);
                     if (!back) ADD_FAILURE() << back.error().to_string();
                     // A failed decode stops at the first operand, so the missing value is never
                     // dereferenced and the row simply reads as unequal.
                     return back && *back == request;
                   }};
}

TEST(Requests, RoundTripWithTheClientsValues) {
  namespace vm = ops::vm;
  namespace billing = ops::billing;
  const codec::Uuid machine = id_of(0x11);
  // The escape ends at the dot because a dot is no hex digit; a digit or a letter from a to f
  // right after it would be taken into the escape.
  const codec::PathBytes guest_path{"/var/log/\xff.log"};  // paths need not be UTF-8
  session::shell::Request plan{};
  // The second column is the slot count on the wire, which ends at the last field present. So
  // vm.start without a name writes 1 slot and with one writes 2, while vm.reload writes 4 because
  // its last flag follows two absent fields. An empty list still takes a slot, as in
  // "vm.apply_groups none". A count can also exceed the values given here: template.list names one
  // region and writes 2 slots, the second from a default.
  const RoundTrip cases[] = {
      case_of("me", 0, ops::me::Request{}),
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
      case_of("group.create", 1, ops::group::create::Request{"team"}),
      case_of("group.delete", 1, ops::group::delete_::Request{"team"}),
      case_of("group.list", 0, ops::group::list::Request{}),
      case_of("group.add_member", 3, ops::group::add_member::Request{"team", "web", ""}),
      case_of("group.remove_member", 2, ops::group::remove_member::Request{"team", "web"}),
      case_of("group.list_members", 1, ops::group::list_members::Request{"team"}),
      case_of("secret.list", 0, ops::secret::list::Request{}),
      case_of("secret.delete", 1, ops::secret::delete_::Request{"API_KEY"}),
      case_of("volume.get", 1, ops::volume::get::Request{id_of(3)}),
      case_of("volume.list", 0, ops::volume::list::Request{}),
      case_of("volume.list_snapshots", 1, ops::volume::list_snapshots::Request{id_of(3)}),
      case_of("preview.create", 0, ops::preview::create::Request{}),
      case_of("preview.create forked", 2, ops::preview::create::Request{"v2", true}),
      case_of("preview.get", 1, ops::preview::get::Request{{id_of(4)}}),
      case_of("preview.promote", 1, ops::preview::promote::Request{{id_of(4)}}),
      case_of("preview.list", 0, ops::preview::list::Request{}),
      case_of("preview.stop", 1, ops::preview::stop::Request{{id_of(4)}}),
      case_of("template.list", 2, ops::template_::list::Request{"us-west-1"}),
      case_of("template.remove", 3, ops::template_::remove::Request{"web", "us-west-1", true}),
      case_of("template.set_warm", 3, ops::template_::set_warm::Request{"web", "us-west-1", false}),
      case_of("billing.status", 0, billing::status::Request{}),
      case_of("billing.get_token", 0, billing::get_token::Request{}),
      case_of("billing.list_tokens", 1, billing::list_tokens::Request{true}),
      case_of("billing.create_token", 2, billing::create_token::Request{"ci", {}, std::nullopt, std::nullopt, std::nullopt}),
      case_of("billing.create_token capped", 5,
              billing::create_token::Request{"ci", {}, 5000000, std::nullopt, 1800000000000}),
      case_of("billing.update_token", 6, billing::update_token::Request{id_of(5), std::nullopt, 1, false, std::nullopt, false}),
      case_of("billing.revoke_token", 1, billing::revoke_token::Request{id_of(5)}),
      case_of("billing.usage_events", 5, billing::usage_events::Request{id_of(5), 1, 2, "vm", 50}),
      case_of("billing.usage_summary", 4, billing::usage_summary::Request{std::nullopt, std::nullopt, std::nullopt, 10, std::nullopt}),
      case_of("billing.usage_summary bucketed", 5, billing::usage_summary::Request{1, 2, "vm", 10, 3600}),
      case_of("billing.create_checkout", 2, billing::create_checkout::Request{25000000, true}),
      case_of("observability.query_logs", 3,
              ops::observability::query_logs::Request{{TraceFilter{"t", std::nullopt, std::nullopt}, {}, 100}}),
      case_of("observability.search_traces", 3,
              ops::observability::search_traces::Request{{{}, TimeWindow{1, 2}, 20}}),
      case_of("observability.trace_span_tree", 1, ops::observability::trace_span_tree::Request{"abc"}),
      case_of("region.list", 0, ops::region::list::Request{}),
      case_of("ci.github_token", 1, ops::ci::github_token::Request{"oidc"}),
  };
  for (const auto& c : cases) {
    const Sent sent = c.send();
    // Five bytes are the version byte and the slot count. The assertion ends the test here, before
    // slot_count could read past a shorter payload; the expectations below let the remaining rows
    // run.
    ASSERT_GE(sent.payload.size(), 5u) << c.op;
    EXPECT_EQ(sent.payload[0], codec::kCodecVersion) << c.op;
    // A round trip alone would not notice a changed slot table as long as both directions agree,
    // so the count is compared separately.
    EXPECT_EQ(sent.slot_count(), c.slots) << c.op;
    EXPECT_TRUE(c.reads_back(sent.payload)) << c.op;
  }
}

// Compares exact bytes and single slots, which catches a change in the encoding that a round trip
// would let through because encoder and decoder moved together.
TEST(Requests, SlotTables) {
  const codec::Uuid machine = id_of(0x11);
  const std::string id_hex = to_hex(Buffer(machine.begin(), machine.end()));

  // With no fields, only the version byte 2 and a slot count of 0 remain.
  EXPECT_EQ(to_hex(send(ops::me::Request{}).payload), "02 00 00 00 00");
  // After the version byte comes a count of 1, then one table entry with offset 0 and length 16
  // (hex 10), then the id's sixteen bytes.
  EXPECT_EQ(to_hex(send(ops::vm::stop::Request{{machine}}).payload),
            "02 01 00 00 00 00 00 00 00 10 00 00 00 " + id_hex);
  // The first slot is absent, marked by an offset of all ones and length 0. The second has offset
  // 0 and length 1, and its one byte is 0. Passing the expected text through hex and to_hex drops
  // the bars that group it.
  EXPECT_EQ(to_hex(send(ops::vm::list::Request{}).payload),
            to_hex(hex("02 | 02 00 00 00 | ff ff ff ff 00 00 00 00 | 00 00 00 00 01 00 00 00 | 00")));
  EXPECT_EQ(to_hex(send(ops::preview::create::Request{}).payload), "02 00 00 00 00");

  // Only a new name: six slots, 2 to 4 absent, the required flag last.
  const Sent update = send(ops::billing::update_token::Request{machine, "renamed", std::nullopt, std::nullopt, std::nullopt, false});
  // The three absent fields keep their table entries because the flag at index 5 comes after them.
  EXPECT_EQ(update.slot_count(), 6u);
  for (std::uint32_t i : {2u, 3u, 4u}) EXPECT_FALSE(update.slot(i)) << i;
  EXPECT_EQ(update.slot(5), Buffer{0});

  // A member without a DNS name sends an empty field, not an absent one.
  const Sent member = send(ops::group::add_member::Request{"team", "web", ""});
  // An assertion rather than an expectation, because the next line dereferences the slot.
  ASSERT_TRUE(member.slot(2));
  EXPECT_TRUE(member.slot(2)->empty());

  // An absent field in the middle keeps its entry so that the later value stays at index 2. When
  // both flags are absent, the table ends after the id and the count drops to 1.
  const Sent egress = send(ops::vm::set_internet::Request{machine, std::nullopt, true});
  EXPECT_EQ(egress.slot_count(), 3u);
  EXPECT_FALSE(egress.slot(1));
  EXPECT_EQ(send(ops::vm::set_internet::Request{machine, std::nullopt, std::nullopt}).slot_count(), 1u);

  EXPECT_EQ(send(ops::vm::fs::read_bytes::Request{{machine, {"/f"}, 0, std::nullopt}}).slot_count(), 3u);
  // The optional value is the last field, so giving it lengthens the table from 3 slots to 4.
  EXPECT_EQ(send(ops::vm::fs::read_bytes::Request{{machine, {"/f"}, 0, 10}}).slot_count(), 4u);
  const Sent stream = send(ops::vm::fs::read_stream::Request{{machine, {"/f"}, 0, std::nullopt}});
  EXPECT_EQ(stream.slot_count(), 5u);
  EXPECT_FALSE(stream.slot(3));
  // Read as a little-endian u32 this is 0x00100000, or 1,048,576. The request above does not set
  // the field, so this is its default, and it forces an entry for the absent slot 3.
  EXPECT_EQ(to_hex(*stream.slot(4)), "00 00 10 00");

  // The exec audience is variant 6 with no slots; the kind variant 0.
  const Sent token = send(ops::vm::connect_token::Request{machine, connect_audience::Exec{}});
  // A variant without fields still takes 8 bytes, the u32 index and a u32 slot count of 0.
  EXPECT_EQ(to_hex(*token.slot(1)), "06 00 00 00 00 00 00 00");
  EXPECT_EQ(to_hex(*token.slot(2)), "00 00 00 00 00 00 00 00");

  // The SysRq letter is one byte.
  EXPECT_EQ(*send(ops::vm::sysrq::Request{machine, 's'}).slot(1), Buffer{'s'});
  // The readiness tier asked for by the waits, and its budget.
  const Sent ready = send(ops::vm::system_ready::Request{machine, ReadinessTier::booted, 300000});
  // The tier is encoded like an enum without fields: variant index 1, then a slot count of 0.
  EXPECT_EQ(to_hex(*ready.slot(1)), "01 00 00 00 00 00 00 00");
  // 300000 is hex 493e0, written as eight bytes with the lowest first.
  EXPECT_EQ(to_hex(*ready.slot(2)), "e0 93 04 00 00 00 00 00");
}

}  // namespace
}  // namespace ze::rpc
