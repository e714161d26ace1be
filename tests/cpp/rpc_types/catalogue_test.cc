// The schema dump: it describes every declared type, and lists every
// operation in the simulator's format.
#include <gtest/gtest.h>

#include "codec/schema_json.h"
#include "rpc_types/declared_names.h"
#include "rpc_types/operation.h"
#include "schema_dump/schema_document.h"

namespace ze::rpc::testing {
namespace {

// An operation's lanes must give every part of its stream a lane of its own
// and name none for a part it does not carry; otherwise it does not compile.
using rpc::detail::lanes_fit;
// An empty type is enough, because lanes_fit looks at which parts a stream has, not at what they
// contain.
struct Msg {};
// The complete case: the reply, the raw bytes and the typed items each have a lane of their own,
// 0, 1 and 2. The assertions below each depart from such a valid layout in one respect.
static_assert(lanes_fit<Streams<RawBytes, Msg>, Msg, Flow::bidi>(Lanes{.reply = 0, .items = 2, .bytes = 1}));
static_assert(!lanes_fit<Streams<RawBytes>, Msg, Flow::bidi>(Lanes{.reply = 0}));              // bytes without a lane
static_assert(!lanes_fit<Streams<RawBytes>, Msg, Flow::bidi>(Lanes{.reply = 1, .bytes = 1}));  // one lane twice
static_assert(!lanes_fit<Streams<>, Msg, Flow::unary>(Lanes{.reply = 0, .items = 1}));         // a lane for nothing
// With NoSuccess there is no reply to carry, so naming lane 1 for it is an error; the next line
// shows the accepted form with kNoLane.
static_assert(!lanes_fit<Streams<Msg>, NoSuccess, Flow::server_stream>(Lanes{.reply = 1, .items = 0}));
static_assert(lanes_fit<Streams<Msg>, NoSuccess, Flow::server_stream>(Lanes{.reply = kNoLane, .items = 0}));
// An item wrapped in InResult does not count as an ordinary item, so the items lane is the wrong
// place for it. The vm.fs.write_bytes row below shows such a yield on the preflight lane instead.
static_assert(!lanes_fit<Streams<InResult<Msg>>, Msg, Flow::bidi>(Lanes{.reply = 1, .items = 0}));
static_assert(!lanes_fit<Streams<Msg>, Msg, Flow::server_stream>(Lanes{.reply = 1, .items = 255}));  // the trace lane
static_assert(lanes_fit<Streams<Msg>, Msg, Flow::datagram>(Lanes{}));  // packets travel as datagrams

// Three views of the types are held together: the names found declared in the sources, the
// hand-over list from declared_type_names(), and the registry behind the dump. A type added to the
// sources but forgotten in either of the others is reported by name.
TEST(SchemaDump, CoversEveryDeclaredType) {
  const NameSet declared = declared_full_names({"rpc_types", "rpc_wire", "vmm_runtime_types", "rpc_transport"});
  // If the scan found no declarations, the loop below would have nothing to check and would pass,
  // so an empty set stops the test.
  ASSERT_FALSE(declared.empty());
  codec::SchemaRegistry registry;
  describe_all_types(registry);
  NameSet listed;
  for (std::string_view name : declared_type_names()) EXPECT_TRUE(listed.emplace(name).second) << name << " twice";

  for (const auto& name : declared) {
    EXPECT_TRUE(listed.contains(name)) << name << " is missing from the list of all types";
    EXPECT_TRUE(registry.contains(name)) << name << " is missing from the dump";
  }
  // The dump describes nothing that is not declared in the sources.
  EXPECT_EQ(registry.size(), declared.size());
}

// The document is checked as text, down to spacing and key order, because its reader depends on
// the format and not just on the content.
TEST(SchemaDump, Format) {
  const std::string document = schema_document();
  // rfind with position 0 can match only at the very start, so this is a prefix test that does not
  // search the whole document.
  EXPECT_EQ(document.rfind("{\"codec_version\": 2,\n\"types\": {", 0), 0u);
  EXPECT_EQ(document.substr(document.size() - 3), "]}\n");
  // The samples cover a unary call, a bidi call with a preflight, a server stream without a reply,
  // a shell with raw bytes next to typed events, and a datagram call. In the shell row, the reply,
  // bytes and items take lanes 0, 1 and 2, and ingress is 2 for its two kinds of sent data; the
  // datagram row also sends packets, yet its ingress is 0 because they use no lane.
  const std::string_view lines[] = {
      R"({"name": "me", "kind": "unary", "call": "unary", "target": "platform", "request": "ze_rpc::ops::me::Request", )"
      R"("reply": "ze_rpc::ops::me::Success", "yield": null, "yield_in_result": false, "streams": [], "sends": [], )"
      R"("lanes": {"reply": 0, "items": null, "bytes": null, "preflight": null, "ingress": 0}})",
      R"({"name": "vm.fs.write_bytes", "kind": "bidi", "call": "streaming", "target": "platform", )"
      R"("request": "ze_rpc::ops::vm::fs::write_bytes::Request", "reply": "ze_rpc::ops::vm::fs::write_bytes::Success", )"
      R"("yield": "ze_rpc::ops::vm::fs::write_bytes::Preflight", "yield_in_result": true, )"
      R"("streams": ["ze_rpc::ops::vm::fs::write_bytes::Preflight"], "sends": ["bytes"], )"
      R"("lanes": {"reply": 1, "items": null, "bytes": null, "preflight": 0, "ingress": 1}})",
      R"({"name": "streaming.subscribe_vm_status", "kind": "server_stream", "call": "streaming", "target": "platform", )"
      R"("request": "ze_rpc::ops::streaming::subscribe_vm_status::Request", "reply": null, )"
      R"("yield": "ze_rpc::subscribe::VmStatusEvent", "yield_in_result": false, )"
      R"("streams": ["ze_rpc::subscribe::VmStatusEvent"], "sends": [], )"
      R"("lanes": {"reply": null, "items": 0, "bytes": null, "preflight": null, "ingress": 0}})",
      R"({"name": "shell", "kind": "bidi", "call": "streaming", "target": "agent", )"
      R"("request": "ze_rpc::session::shell::Request", "reply": "ze_rpc::session::shell::OpenSuccess", )"
      R"("yield": "ze_rpc::session::shell::ServerEvent", "yield_in_result": false, )"
      R"("streams": ["bytes", "ze_rpc::session::shell::ServerEvent"], "sends": ["bytes", "ze_rpc::ShellControl"], )"
      R"("lanes": {"reply": 0, "items": 2, "bytes": 1, "preflight": null, "ingress": 2}})",
      R"({"name": "udp_port_forward", "kind": "datagram", "call": "streaming", "target": "agent", )"
      R"("request": "ze_rpc::session::port_forward::Request", "reply": null, "yield": "ze_rpc::session::udp::Packet", )"
      R"("yield_in_result": false, "streams": ["ze_rpc::session::udp::Packet"], )"
      R"("sends": ["ze_rpc::session::udp::Packet"], )"
      R"("lanes": {"reply": 0, "items": null, "bytes": null, "preflight": null, "ingress": 0}})",
  };
  // Each sample must appear somewhere in the document; its position among the operations is not
  // checked, so reordering them does not fail here.
  for (std::string_view line : lines) EXPECT_NE(document.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace ze::rpc::testing
