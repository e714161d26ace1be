/*
 * Pins the wire layout of the exec, shell, port-forward, UDP, file and ingest messages against a
 * table written by hand. The test parses that text, registers the C++ types and compares the two
 * descriptions, with one failure per difference. No message is encoded here, so a changed slot
 * number, type or presence shows up as a difference between descriptions and not as a decoding
 * error. A deliberate change to one of these messages needs the matching row changed too.
 */
#include <gtest/gtest.h>

#include "rpc_types/declared_names.h"
#include "rpc_types/guest_files.h"
#include "rpc_types/ops/create.h"
#include "rpc_types/ops/forward.h"
#include "rpc_types/ops/ingest.h"
#include "rpc_types/ops/vm.h"
#include "rpc_types/session/shell.h"
#include "support/schema_rows.h"

namespace ze::rpc::testing {

// A row that starts with a type's full path opens a block, and the indented rows below belong to
// it: name, slot number, wire type, then whether the slot is required, optional or has a default.
// Slot numbers restart inside each variant, so Create.command and Attach.session both sit in slot
// 0. Short names such as Success or Request repeat between blocks; the full path tells them apart.
const std::string_view kSessionLayout = R"(
ze_rpc::session::exec::Yield | struct Yield fields
  | stdout 0 bytes required
  | stderr 1 bytes required
ze_rpc::session::exec::Success | struct Success fields
  | exit_code 0 i32 required
ze_rpc::session::shell::Request | struct Request fields
  | vm_id 0 uuid required
  | cols 1 u16 required
  | rows 2 u16 required
  | term 3 string optional
  | mode 4 ze_rpc::Mode required
  | env 5 list<ze_rpc::EnvVar> required
ze_rpc::Mode | enum Mode strict
  | variant Create 0
  | Create.command 0 list<string> required
  | Create.default_shell 1 bool default=false
  | variant Attach 1
  | Attach.session 0 u32 required
  | variant Peek 2
  | Peek.session 0 u32 required
  | variant List 3
ze_rpc::EnvVar | struct EnvVar fields
  | name 0 string required
  | value 1 string required
ze_rpc::session::shell::OpenSuccess | enum OpenSuccess strict
  | variant Attached 0
  | Attached.session 0 u32 required
  | variant Listed 1
  | Listed.sessions 0 list<ze_rpc::SessionInfo> required
ze_rpc::SessionInfo | struct SessionInfo fields
  | id 0 u32 required
  | command 1 list<string> required
  | attached 2 bool required
  | exited 3 bool required
ze_rpc::session::shell::ServerEvent | enum ServerEvent strict
  | variant Exit 0
  | Exit.code 0 i32 required
  | variant Detached 1
ze_rpc::ops::vm::shell::Success | struct Success fields
  | plan 0 ze_rpc::session::shell::Request required
ze_rpc::session::port_forward::Request | struct Request fields
  | vm_id 0 uuid required
  | port 1 u16 required
ze_rpc::ops::vm::port_forward::Success | struct Success fields
  | plan 0 ze_rpc::session::port_forward::Request required
ze_rpc::ops::vm::udp_port_forward::Success | struct Success fields
  | plan 0 ze_rpc::session::port_forward::Request required
ze_rpc::session::udp::Packet | struct Packet fields
  | payload 0 bytes required
ze_rpc::ops::vm::fs::read_bytes::Success | struct Success fields
  | bytes_read 0 u64 required
ze_rpc::ops::vm::fs::read_stream::Success | struct Success fields
  | bytes_read 0 u64 required
ze_rpc::ops::vm::fs::write_bytes::Preflight | struct Preflight fields
  | missing_indices 0 list<u32> required
ze_rpc::ops::vm::fs::write_bytes::Success | struct Success fields
  | bytes_written 0 u64 required
ze_rpc::Entry | struct Entry fields
  | name 0 string required
  | size 1 u64 required
  | mode 2 u32 required
  | mtime_ns 3 i64 required
  | is_dir 4 bool required
ze_rpc::ops::vm::fs::list::Success | struct Success fields
  | entries 0 list<ze_rpc::Entry> required
ze_rpc::cas::ingest::PresenceBatch | struct PresenceBatch fields
  | chunks 0 list<ze_rpc::ChunkPresence> required
ze_rpc::ChunkPresence | struct ChunkPresence fields
  | sequence 0 u64 required
  | missing 1 bool required
ze_rpc::cas::ingest::Success | struct Success fields
  | cas_hash 0 string required
  | total_bytes 1 u64 required
  | file_count 2 u64 required
  | source_id 3 uuid required
)";

}  // namespace ze::rpc::testing

namespace ze::rpc {
namespace {

using namespace ze::test;

TEST(SessionMessages, LayoutMatchesTheTable) {
  codec::SchemaRegistry registry;
  registry.type_ref<session::exec::Yield>();
  registry.type_ref<session::exec::Success>();
  registry.type_ref<session::shell::OpenSuccess>();
  registry.type_ref<session::shell::ServerEvent>();
  // The shell Request, Mode and EnvVar have rows in the table but no call of their own here: they
  // hang below this reply through its plan field. The same goes for Entry under list::Success and
  // ChunkPresence under PresenceBatch.
  registry.type_ref<ops::vm::shell::Success>();
  registry.type_ref<ops::vm::port_forward::Success>();
  registry.type_ref<ops::vm::udp_port_forward::Success>();
  registry.type_ref<session::udp::Packet>();
  registry.type_ref<ops::vm::fs::read_bytes::Success>();
  registry.type_ref<ops::vm::fs::read_stream::Success>();
  registry.type_ref<ops::vm::fs::write_bytes::Preflight>();
  registry.type_ref<ops::vm::fs::write_bytes::Success>();
  registry.type_ref<ops::vm::fs::list::Success>();
  registry.type_ref<cas::ingest::PresenceBatch>();
  registry.type_ref<cas::ingest::Success>();
  // ADD_FAILURE does not stop the test, so one run reports all the differences; an empty result
  // passes.
  for (const auto& difference : layout_differences(registry, parse_layout_table(testing::kSessionLayout), {})) {
    ADD_FAILURE() << difference;
  }
}

}  // namespace
}  // namespace ze::rpc
