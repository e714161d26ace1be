// Create, build, restore, switch and upload messages as the client sends
// them.
#include <gtest/gtest.h>

#include "rpc_types/ops/create.h"
#include "rpc_types/ops/ingest.h"
#include "rpc_types/raw_slots.h"
#include "rpc_types/session/shell_control.h"

namespace ze::rpc {
namespace {

using namespace testing;

// Gives tests access to the slots of one encoded struct. It owns its bytes, and nested structs can
// be wrapped the same way, since they carry no version byte either. It does not suit enum
// messages: those start with a variant index, which count() would return as if it were the slot
// count.
struct Slots {
  Buffer message;  // without the version byte
  std::uint32_t count() const { return codec::load_u32(message.data()); }
  // Returns nullopt for an absent slot and an empty Buffer for a present slot of length zero; the
  // tests depend on that difference. The bytes are copied out, so the result does not depend on
  // the view. The checks are EXPECT rather than ASSERT because a fatal assertion needs a function
  // returning void.
  std::optional<Buffer> at(std::uint32_t i) const {
    auto view = codec::open_struct_view(message);
    EXPECT_TRUE(view);
    auto field = codec::field_slice(*view, i);
    EXPECT_TRUE(field);
    if (!*field) return std::nullopt;
    return Buffer((*field)->begin(), (*field)->end());
  }
};

// Encodes a value, checks the version byte, decodes the payload again and compares, then returns
// the slots without the version byte. Calling it and ignoring the result is therefore already a
// full round-trip test, as UploadMessages does.
template <class T>
Slots sent(const T& value) {
  auto payload = codec::encode_to_vec(value);
  EXPECT_TRUE(payload);
  EXPECT_EQ(payload->at(0), codec::kCodecVersion);
  auto back = codec::decode_versioned_unbounded<T>(*payload);
  EXPECT_TRUE(back && *back == value) << (back ? "differs" : back.error().to_string());
  // Skips one byte so that the message begins with its slot count, where count() and
  // open_struct_view read it.
  return Slots{Buffer(payload->begin() + 1, payload->end())};
}

// Pins what an untouched create request puts on the wire. All 18 slots are there because the last
// one, the ready wait, has a default of its own and is sent; the options left out in between stay
// as absent entries.
TEST(CreateRequest, WithNoOptions) {
  const Slots create = sent(ops::vm::build_commit::Request{});
  EXPECT_EQ(create.count(), 18u);
  EXPECT_EQ(create.at(0), value_bytes(std::string("ze/base:latest")));
  EXPECT_EQ(create.at(1), value_bytes(std::string("us-west-1")));
  for (std::uint32_t absent : {2u, 6u, 7u, 8u, 9u, 10u, 11u, 16u}) EXPECT_FALSE(create.at(absent)) << absent;
  EXPECT_EQ(to_hex(*create.at(3)), "00 00 00 00");                  // an empty map
  EXPECT_EQ(create.at(4), Buffer{});                                // an empty fixed-size list
  EXPECT_EQ(to_hex(*create.at(12)), "00 00 00 00 00 00 00 00");     // empty variable-size lists
  EXPECT_EQ(to_hex(*create.at(14)), "00 00 00 00 00 00 00 00");
  EXPECT_EQ(create.at(5), Buffer{0});
  EXPECT_EQ(create.at(13), Buffer{0});
  EXPECT_EQ(to_hex(*create.at(15)), "00 00 00 00 00 00 00 00");     // variant 0, no slots
  EXPECT_EQ(to_hex(*create.at(17)), "e0 93 04 00 00 00 00 00");     // 300000
}

// Fills in the options and checks those whose encoding could surprise: the zero wait, the map
// order and the size of a secret target.
TEST(CreateRequest, WithEveryOption) {
  ops::vm::build_commit::Request create;
  create.image = "web-template";
  create.region = "eu-central-1";
  create.name = "web";
  // Given as B before A on purpose, to show that the bytes do not follow the order of insertion.
  create.env = {{"B", "2"}, {"A", "1"}};
  create.ipv4 = true;
  // Resizing first and then setting members leaves the remaining target fields at their defaults,
  // which the two-slot check at the end needs.
  create.secrets.resize(2);
  create.secrets[0].secret = "db";
  create.secrets[0].target.target = "DB_URL";
  create.secrets[0].target.inject_as = SecretInjection::env;
  create.secrets[1].secret = "cert";
  create.secrets[1].target.target = "/etc/cert.pem";
  create.secrets[1].target.inject_as = SecretInjection::file;
  create.groups = {"team"};
  create.idempotency_key = "k-1";
  create.ready_wait_ms = 0;
  const Slots slots = sent(create);
  EXPECT_EQ(slots.count(), 18u);
  // A zero wait is sent, not left absent.
  EXPECT_EQ(to_hex(*slots.at(17)), "00 00 00 00 00 00 00 00");
  // Map entries go out in key order.
  EXPECT_EQ(to_hex(*slots.at(3)), to_hex(hex("02 00 00 00 | 01 00 00 00 41 | 01 00 00 00 31 |"
                                             " 01 00 00 00 42 | 01 00 00 00 32")));
  // Each secret target leaves its two spare fields absent: two slots.
  EXPECT_EQ(sent(create.secrets[1].target).count(), 2u);
  // Slot 1 of a target is the way it is injected, here as a file.
  EXPECT_EQ(sent(create.secrets[1].target).at(1), value_bytes(SecretInjection::file));
}

// The count stays at eight because the flag in slot 7 is written even when false. Slots 4 and 6
// are absent but still take entries in front of it.
TEST(CreateRequest, TemplateBuildAlwaysHasEightSlots) {
  ops::template_::create::Request build;
  build.spec.ready_wait_ms = 0;
  build.source_ref = "github:acme/web";
  build.pinned_ref = "github:acme/web/0123456789abcdef0123456789abcdef01234567";
  build.rev = "0123456789abcdef0123456789abcdef01234567";
  build.installable = "github:acme/web#nixosConfigurations.default.config.system.build.toplevel";
  const Slots slots = sent(build);
  EXPECT_EQ(slots.count(), 8u);
  EXPECT_FALSE(slots.at(4));
  EXPECT_FALSE(slots.at(6));
  EXPECT_EQ(slots.at(7), Buffer{0});
  // Slot 0 embeds a whole create request. It keeps its 18 slots inside the build, the same as when
  // it is sent alone.
  EXPECT_EQ(Slots{*slots.at(0)}.count(), 18u);
}

// Follows the slot count as optional fields are filled in. A trailing option lengthens the table,
// so restore grows from 1 to 2 with a name and switch from 5 to 6 with its provenance.
TEST(CreateRequest, RestoreSwitchAndWrite) {
  codec::Uuid id{};
  id.fill(7);
  ops::vm::vcs::restore::Request restore;
  restore.snapshot_id = id;
  EXPECT_EQ(sent(restore).count(), 1u);
  restore.name = "copy";
  EXPECT_EQ(sent(restore).count(), 2u);

  ops::vm::switch_::Request to_switch;
  to_switch.vm_id = id;
  to_switch.source_id = id;
  to_switch.workdir = codec::PathBytes{"/home/ada/web"};
  to_switch.installable = "default";
  to_switch.override_inputs = {OverrideInput{"nixpkgs", codec::PathBytes{"/src/nixpkgs"}}};
  EXPECT_EQ(sent(to_switch).count(), 5u);
  to_switch.provenance = SourceProvenance{"abc", 1700000000, false};
  EXPECT_EQ(sent(to_switch).count(), 6u);

  const Slots activate = sent(session::switch_::Request{id, "/nix/store/abc-system"});
  EXPECT_EQ(activate.count(), 3u);
  // The request was built from two values, so the byte 1 in slot 2 comes from a default of true.
  EXPECT_EQ(activate.at(2), Buffer{1});

  // An empty file: size 0 and an empty chunk list.
  ops::vm::fs::write_bytes::Request write;
  write.vm_id = id;
  write.path = codec::PathBytes{"/tmp/empty"};
  const Slots empty = sent(write);
  // The mode in slot 2 is absent, yet the count is 5 because size and chunks follow it. Setting
  // the mode later fills that entry and leaves the count unchanged.
  EXPECT_EQ(empty.count(), 5u);
  EXPECT_FALSE(empty.at(2));
  EXPECT_EQ(empty.at(3), Buffer(8, 0));
  EXPECT_EQ(to_hex(*empty.at(4)), "00 00 00 00 00 00 00 00");
  write.mode = 0644;
  write.size = 3;
  write.chunks = {WriteChunk{0, 3, codec::Bytes32{}}};
  EXPECT_EQ(sent(write).count(), 5u);
}

TEST(UploadMessages, FramesAndBodies) {
  EXPECT_EQ(sent(cas::ingest::Request{"us-west-1"}).count(), 1u);
  // A file without a link target is a two-slot message inside variant 0.
  const Slots file = sent(UploadFrame{upload_frame::File{UploadFile{"src/main.rs", 0100644, std::nullopt}}});
  // An enum message opens with its variant index and then its slot count: variant 0 with one slot.
  // The raw bytes are compared because Slots::count() would return the index.
  EXPECT_EQ(to_hex(Buffer(file.message.begin(), file.message.begin() + 8)), "00 00 00 00 01 00 00 00");
  // 0120777 is the POSIX mode of a symbolic link, so this frame carries a link target, unlike the
  // regular file above.
  sent(UploadFrame{upload_frame::File{UploadFile{"link", 0120777, "main.rs"}}});
  sent(UploadFrame{upload_frame::Chunks{UploadRefs{{ChunkRef{0, 0, 10, codec::Bytes32{}}, ChunkRef{1, 10, 5, {}}}}}});
  sent(UploadFrame{upload_frame::End{UploadDone{15, 1}}});
  sent(ChunkBody{1, {1, 2, 3}});
}

TEST(ShellControlMessages, ResizeAndClose) {
  // After the version byte come variant index 1 and a slot count of 0, so closing takes nine bytes
  // in all.
  EXPECT_EQ(to_hex(*codec::encode_to_vec(ShellControl{shell_control::Close{}})), "02 01 00 00 00 00 00 00 00");
  sent(ShellControl{shell_control::Resize{120, 40}});
  // Variant 0 has two slots, each an offset and a length: 2 bytes at 0 and 2 bytes at 2. The data
  // is 120 and 40 as little-endian 16-bit numbers, 78 00 and 28 00.
  EXPECT_EQ(to_hex(*codec::encode_to_vec(ShellControl{shell_control::Resize{120, 40}})),
            to_hex(hex("02 | 00 00 00 00 | 02 00 00 00 | 00 00 00 00 02 00 00 00 | 02 00 00 00 02 00 00 00 |"
                       " 78 00 28 00")));
}

}  // namespace
}  // namespace ze::rpc
