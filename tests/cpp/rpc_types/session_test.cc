/*
 * Checks session messages in both directions: values are encoded and decoded back, and hand-built
 * bodies feed the decoder missing slots, wrong widths and unknown variants. A body is a message
 * without its version byte; a versioned payload has the byte 2 in front, and errors in its content
 * start with the full type name. The first test covers how a shell command line is completed, and
 * the default one then travels in a shell request. Error texts are compared exactly, so rewording
 * one breaks these tests.
 */
#include <gtest/gtest.h>

#include "codec/fixtures.h"
#include "rpc_types/guest_files.h"
#include "rpc_types/ops/create.h"
#include "rpc_types/ops/forward.h"
#include "rpc_types/ops/ingest.h"
#include "rpc_types/ops/vm.h"
#include "rpc_types/session/shell.h"
#include "support/wire.h"

namespace ze::rpc {
namespace {

using namespace ze::test;
using codec::fixtures::to_hex;

// Resolution applies when the command has exactly one element and the part after its last slash is
// a known shell name, compared whole and with case. Thus /usr/bin/bash gains bash's arguments,
// while Bash, bashful and a path ending in a slash match nothing. A second element turns it off,
// as {"bash", "-c"} shows.
TEST(ShellCommand, ResolvesALoneKnownShell) {
  using Argv = std::vector<std::string>;
  struct Case {
    Argv in;
    Argv out;
  };
  const Case cases[] = {
      {{"bash"}, {"bash", "--rcfile", "/etc/ze/bashrc", "-i"}},
      {{"/usr/bin/bash"}, {"/usr/bin/bash", "--rcfile", "/etc/ze/bashrc", "-i"}},
      {{"zsh"}, {"zsh", "-i"}},
      {{"/bin/fish"}, {"/bin/fish", "-i"}},
      {{"nu"}, {"nu", "--config", "/etc/ze/nushell/config.nu", "-i"}},
      {{"nushell"}, {"nu", "--config", "/etc/ze/nushell/config.nu", "-i"}},
      // A path keeps naming the binary to run.
      {{"/opt/bin/nushell"}, {"/opt/bin/nushell", "--config", "/etc/ze/nushell/config.nu", "-i"}},
      // Anything else comes back unchanged.
      {{"bash", "-c"}, {"bash", "-c"}},
      {{}, {}},
      {{"sh"}, {"sh"}},
      {{"Bash"}, {"Bash"}},
      {{"/usr/bin/"}, {"/usr/bin/"}},
      {{""}, {""}},
      {{"bashful"}, {"bashful"}},
  };
  for (const auto& c : cases) {
    // front() on an empty vector is undefined, and one case has an empty command, hence the check
    // before the label is built.
    EXPECT_EQ(resolve_shell_command(c.in), c.out) << (c.in.empty() ? "(empty)" : c.in.front());
  }
  EXPECT_EQ(default_shell_command(), (Argv{"bash", "--rcfile", "/etc/ze/bashrc", "-i"}));
}

TEST(SessionMessages, ShellRequestRoundTripsAsTheClientSendsIt) {
  ShellPlan plan;
  plan.vm_id = uuid_value(0x11);
  plan.cols = 120;
  plan.rows = 40;
  plan.term = "xterm-256color";
  plan.mode = mode::Create{default_shell_command(), true};
  plan.env = {{"LANG", "C.UTF-8"}};
  EXPECT_EQ(round_trip(plan), plan);

  // Clearing term leaves slot 3 absent while mode in slot 4 and env in slot 5 are still there, so
  // the decoder must find slots by number and not by counting those present. env is required, so
  // the cleared list travels as an empty list, not as an absent slot.
  ShellPlan attach = plan;
  attach.term.reset();
  attach.mode = mode::Attach{7};
  attach.env.clear();
  EXPECT_EQ(round_trip(attach), attach);
  for (Mode m : {Mode{mode::Peek{3}}, Mode{mode::List{}}}) EXPECT_EQ(round_trip(m), m);

  // List is a bare variant header.
  EXPECT_EQ(to_hex(encode_body(Mode{mode::List{}})), "03 00 00 00 00 00 00 00");
  // A Create without default_shell is written with it (false) and read back.
  EXPECT_EQ(to_hex(encode_body(Mode{mode::Create{{}, false}})),
            "00 00 00 00 02 00 00 00 00 00 00 00 08 00 00 00 08 00 00 00 01 00 00 00 "
            "00 00 00 00 00 00 00 00 00");

  const PortForwardPlan forward{uuid_value(0x22), 8080};
  EXPECT_EQ(round_trip(forward), forward);
  EXPECT_EQ(round_trip(ops::vm::udp_port_forward::Success{forward}).plan, forward);
}

TEST(SessionMessages, ModeAndEventEdges) {
  // A Create without slot 1 reads default_shell false.
  auto create = decode_body<Mode>(enum_message(0, {{0, text_list({"top"})}}));
  ASSERT_TRUE(create) << create.error().to_string();
  EXPECT_EQ(std::get<mode::Create>(*create), (mode::Create{{"top"}, false}));
  // List reads no slot, whatever the slots hold.
  auto list = decode_body<Mode>(enum_message(3, {{0, text("junk")}}, 3));
  ASSERT_TRUE(list);
  EXPECT_TRUE(std::holds_alternative<mode::List>(*list));

  auto detached = decode_body<session::shell::ServerEvent>(enum_message(1));
  ASSERT_TRUE(detached);
  EXPECT_TRUE(std::holds_alternative<session::shell::Detached>(*detached));
  // -9 travels as f7 ff ff ff, which would read as 4294967287 if the code were taken as unsigned.
  auto exit = decode_body<session::shell::ServerEvent>(enum_message(0, {{0, i32le(-9)}}));
  ASSERT_TRUE(exit);
  EXPECT_EQ(std::get<session::shell::Exit>(*exit).code, -9);

  struct Case {
    std::string actual;
    std::string error;
  };
  // These bodies carry no type name, so a path starts at the variant or field. An unknown index is
  // reported against the enum itself: mode 9 gives "mode:" and nothing deeper. Fields are read in
  // slot order and the first failure ends the decode, as the last case shows: rows, mode and env
  // are missing too, but the text names cols, whose 4 bytes do not fit a u16.
  const Case cases[] = {
      {decode_error<Mode>(enum_message(4)), "unknown variant index 4 for Mode"},
      {decode_error<Mode>(enum_message(1)), "::Attach.session: missing field session (0) for Mode"},
      {decode_error<session::shell::ServerEvent>(enum_message(2)), "unknown variant index 2 for ServerEvent"},
      {decode_error<session::shell::OpenSuccess>(enum_message(2)), "unknown variant index 2 for OpenSuccess"},
      {decode_error<session::shell::OpenSuccess>(enum_message(1, {{0, message_list({struct_message({{0, u32le(1)}})})}})),
       "::Listed.sessions[0].command: missing field command (1) for SessionInfo"},
      {decode_error<ShellPlan>(struct_message({{0, uuid(1)}, {1, u16le(80)}, {2, u16le(24)}, {4, enum_message(9)}})),
       "mode: unknown variant index 9 for Mode"},
      {decode_error<ShellPlan>(struct_message({{0, uuid(1)}, {1, u32le(80)}})), "cols: u16: expected 2 bytes, got 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.error);

  // A shell server event as a whole payload names its full type.
  auto payload = codec::decode_versioned_unbounded<session::shell::ServerEvent>(versioned(enum_message(5)));
  ASSERT_FALSE(payload);
  EXPECT_EQ(payload.error().to_string(), "ze_rpc::session::shell::ServerEvent: unknown variant index 5 for ServerEvent");
}

TEST(SessionMessages, ListedSessions) {
  session::shell::OpenSuccess listed =
      session::shell::Listed{{SessionInfo{1, {"bash", "-i"}, true, false}, SessionInfo{2, {"top"}, false, true}}};
  EXPECT_EQ(round_trip(listed), listed);
  session::shell::OpenSuccess attached = session::shell::Attached{4};
  EXPECT_EQ(round_trip(attached), attached);
}

TEST(SessionMessages, UdpPacketsKeepTheirExactBytes) {
  const session::udp::Packet empty;
  auto payload = codec::encode_to_vec(empty);
  ASSERT_TRUE(payload);
  // Version 2, one slot, then offset 0 and length 0: an empty payload is a present slot of no
  // bytes, distinct from an absent one, whose offset is ff ff ff ff.
  EXPECT_EQ(to_hex(*payload), "02 01 00 00 00 00 00 00 00 00 00 00 00");
  auto back = codec::decode_versioned_unbounded<session::udp::Packet>(*payload);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->payload.empty());

  const session::udp::Packet dns{{0xde, 0xad, 0x00, 0xff}};
  EXPECT_EQ(round_trip(dns), dns);

  // A datagram that does not start with the codec version is refused.
  Buffer wrong = *payload;
  // Version 1 is older than the current 2, so the decoder looks for a migrator and the error names
  // that step.
  wrong[0] = 1;
  EXPECT_EQ(codec::decode_versioned_unbounded<session::udp::Packet>(wrong).error().to_string(),
            "no migrator registered for codec version 1 → 2");
}

TEST(SessionMessages, ExecFramesAndFileReplies) {
  // 0xE2 starts a three-byte UTF-8 character and 0x82 0xAC are its other two bytes, so neither
  // field is valid text alone. Both survive because the slots are bytes, not strings.
  const session::exec::Yield frame{{'h', 0xE2}, {0x82, 0xAC}};  // a character split across frames
  EXPECT_EQ(round_trip(frame), frame);
  EXPECT_EQ(decode_error<session::exec::Yield>(struct_message({{0, text("out")}})),
            "stderr: missing field stderr (1) for Yield");
  EXPECT_EQ(round_trip(session::exec::Success{-1}).exit_code, -1);

  // The modes are octal: 040755 is a directory with rwxr-xr-x, 0100644 a regular file with
  // rw-r--r--. The mtime of -1 needs the signed type.
  ops::vm::fs::list::Success listing{{Entry{"etc", 4096, 040755, 1'700'000'000'123'456'789, true},
                                      Entry{"a.txt", 3, 0100644, -1, false}}};
  EXPECT_EQ(round_trip(listing), listing);
  EXPECT_EQ(decode_error<ops::vm::fs::list::Success>(
                struct_message({{0, message_list({struct_message({{0, text("x")}, {1, u64le(1)}, {2, u32le(0)},
                                                                   {3, i64le(0)}, {4, byte(2)}})})}})),
            "entries[0].is_dir: invalid bool discriminant: 2");

  // No missing chunk: the guest needs nothing sent.
  auto preflight = decode_body<ops::vm::fs::write_bytes::Preflight>(struct_message({{0, {}}}));
  ASSERT_TRUE(preflight);
  EXPECT_TRUE(preflight->missing_indices.empty());
  auto some = decode_body<ops::vm::fs::write_bytes::Preflight>(struct_message({{0, codec::fixtures::hex("02 00 00 00 05 00 00 00")}}));
  ASSERT_TRUE(some);
  // A list of u32 has no count in front; the slot's length divided by 4 gives the number of items.
  // Eight bytes give 2 and 5, no bytes give the empty list above, and 6 leave a remainder of 2 and
  // are refused.
  EXPECT_EQ(some->missing_indices, (std::vector<std::uint32_t>{2, 5}));
  EXPECT_EQ(decode_error<ops::vm::fs::write_bytes::Preflight>(struct_message({{0, Buffer(6)}})),
            "missing_indices: fixed-size list payload length 6 is not divisible by item size 4");

  // Both reads share a layout.
  const Buffer read = struct_message({{0, u64le(77)}});
  EXPECT_EQ(decode_body<ops::vm::fs::read_bytes::Success>(read)->bytes_read, 77u);
  EXPECT_EQ(decode_body<ops::vm::fs::read_stream::Success>(read)->bytes_read, 77u);
}

TEST(SessionMessages, ContentStoreAnswers) {
  cas::ingest::PresenceBatch batch{{{0, true}, {1, false}, {2, true}}};
  EXPECT_EQ(round_trip(batch), batch);
  cas::ingest::Success done{"blake3:abcd", 1 << 20, 12, uuid_value(0x33)};
  // Newer stores may add slots; they are passed over.
  auto extended = decode_body<cas::ingest::Success>(with_extra_slot(encode_body(done), 6, text("x")));
  ASSERT_TRUE(extended) << extended.error().to_string();
  EXPECT_EQ(*extended, done);
  // Parentheses matter: Buffer(15, 1) is fifteen bytes of value 1, one short of a UUID, while
  // braces would make two bytes.
  EXPECT_EQ(decode_error<cas::ingest::Success>(with_slot(encode_body(done), 3, Buffer(15, 1))),
            "source_id: UUID must be 16 bytes, got 15");
}

// Added slots are tolerated, added variants are not: an unknown index fails, as index 4 does for
// Mode. Detached is here because a variant without fields must pass over extra slots as well.
TEST(SessionMessages, NewerPeersMayAddSlots) {
  EXPECT_TRUE(ignores_extra_slot(ShellPlan{uuid_value(1), 80, 24, "xterm", mode::Create{{"bash"}, true}, {{"A", "b"}}}));
  EXPECT_TRUE(ignores_extra_slot(Mode{mode::Attach{2}}));
  EXPECT_TRUE(ignores_extra_slot(session::shell::OpenSuccess{session::shell::Listed{{SessionInfo{1, {"sh"}, false, true}}}}));
  EXPECT_TRUE(ignores_extra_slot(session::shell::ServerEvent{session::shell::Exit{3}}));
  EXPECT_TRUE(ignores_extra_slot(session::shell::ServerEvent{session::shell::Detached{}}));
  EXPECT_TRUE(ignores_extra_slot(ops::vm::port_forward::Success{{uuid_value(2), 22}}));
  EXPECT_TRUE(ignores_extra_slot(session::udp::Packet{{1, 2, 3}}));
  EXPECT_TRUE(ignores_extra_slot(session::exec::Yield{{'a'}, {'b'}}));
  EXPECT_TRUE(ignores_extra_slot(ops::vm::fs::list::Success{{Entry{"a", 1, 2, 3, false}}}));
  EXPECT_TRUE(ignores_extra_slot(ops::vm::fs::write_bytes::Preflight{{1, 4}}));
  EXPECT_TRUE(ignores_extra_slot(cas::ingest::PresenceBatch{{{7, true}}}));
}

}  // namespace
}  // namespace ze::rpc
