// The limits a peer's payload is decoded with: slots that overlap cannot
// make a small payload own much more than its size, and an honest payload
// at the catalogue's worst ratio still decodes.
#include "codec/codec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "codec/fixtures.h"

namespace ze::codec {
namespace fixtures {

// A span-like node: texts, then its children, as trace span trees are.
struct Span {
  std::string name;
  std::string kind;
  std::string status;
  std::vector<Span> children;
};
constexpr auto schema_of(Tag<Span>) {
  return message<Span>("fixtures::Span", field<0>("name", &Span::name), field<1>("kind", &Span::kind),
                       field<2>("status", &Span::status), defaulted<3>("children", &Span::children));
}

}  // namespace fixtures

namespace {

using namespace fixtures;

void put_u32(Buffer& out, std::size_t at, std::uint64_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  std::memcpy(out.data() + at, &v, 4);
}

// A chain of `depth` spans whose three texts all name one blob of
// `blob_size` bytes, which lies in the innermost span: every span's slots
// reach into its descendants' bytes. Returns the versioned payload.
Buffer overlapping_chain(std::size_t depth, std::size_t blob_size) {
  constexpr std::size_t kTable = 4 + 4 * 8;  // slot count, four slots
  // Innermost first: its payload is the blob; its children slot is absent.
  Buffer node(kTable + blob_size, 0x61);
  put_u32(node, 0, 4);
  std::size_t blob_at = 0;  // the blob's offset in the node's payload
  for (std::size_t slot = 0; slot < 3; ++slot) {
    put_u32(node, 4 + 8 * slot, blob_at);
    put_u32(node, 8 + 8 * slot, blob_size);
  }
  put_u32(node, 4 + 8 * 3, kAbsentOffset);
  put_u32(node, 8 + 8 * 3, 0);
  for (std::size_t level = 1; level < depth; ++level) {
    // The parent's payload is its children list: count 1, offsets 0 and the
    // child's size, then the child.
    Buffer parent(kTable + 12, 0);
    put_u32(parent, 0, 4);
    put_u32(parent, kTable, 1);
    put_u32(parent, kTable + 4, 0);
    put_u32(parent, kTable + 8, node.size());
    blob_at += 12 + kTable;  // past the list's header and the child's table
    for (std::size_t slot = 0; slot < 3; ++slot) {
      put_u32(parent, 4 + 8 * slot, blob_at);
      put_u32(parent, 8 + 8 * slot, blob_size);
    }
    put_u32(parent, 4 + 8 * 3, 0);
    put_u32(parent, 8 + 8 * 3, 12 + node.size());
    parent.insert(parent.end(), node.begin(), node.end());
    node = std::move(parent);
  }
  node.insert(node.begin(), kCodecVersion);
  return node;
}

TEST(PeerLimits, GrowWithThePayload) {
  EXPECT_EQ(peer_limits(0).max_owned_bytes, kPeerOwnedAllowance);
  EXPECT_EQ(peer_limits(1000).max_owned_bytes, 16 * 1000 + 64 * 1024u);
  EXPECT_EQ(peer_limits(kUnlimited / 8).max_owned_bytes, kUnlimited);
  EXPECT_EQ(peer_limits(1000).max_depth, kMaxNesting);
  EXPECT_EQ(peer_limits(1000).max_collection_items, kUnlimited);
}

// Slots that overlap make each span's texts copy the same blob again: left
// alone, a payload of 66 KB would own 7.5 MiB. The peer limits refuse it
// where the charges pass 16 times the payload, and say where.
TEST(PeerLimits, OverlappingSlotsCannotMultiplyThePayload) {
  constexpr std::size_t kDepth = 40;
  constexpr std::size_t kBlob = 64 * 1024;
  const Buffer payload = overlapping_chain(kDepth, kBlob);

  DecodeBudget unlimited(DecodeLimits{kMaxNesting, kUnlimited, kUnlimited});
  auto amplified = decode_message<Span>(Bytes(payload).subspan(1), unlimited);
  ASSERT_TRUE(amplified) << amplified.error().to_string();
  EXPECT_EQ(amplified->children[0].children[0].status.size(), kBlob);
  EXPECT_GT(unlimited.owned_bytes, 100 * payload.size());

  auto refused = decode_versioned_unbounded<Span>(payload);
  ASSERT_FALSE(refused);
  const auto* over = refused.error().as<OwnedAllocationBudgetExceeded>();
  ASSERT_NE(over, nullptr) << refused.error().to_string();
  EXPECT_EQ(over->max, peer_limits(payload.size()).max_owned_bytes);
  // Each span charges its three texts and a list of one span (its size).
  const std::uint64_t per_span = 3 * kBlob + sizeof(Span);
  const std::uint64_t spans_whole = over->max / per_span;
  std::string path = "fixtures::Span";
  for (std::uint64_t i = 0; i < spans_whole; ++i) path += ".children[0]";
  const std::uint64_t left = over->max - spans_whole * per_span;
  path += left < kBlob ? ".name" : left < 2 * kBlob ? ".kind" : left < 3 * kBlob ? ".status" : ".children";
  EXPECT_EQ(refused.error().path()->to_string(), path);
  EXPECT_EQ(refused.error().to_string(),
            path + ": decode owned allocation budget exceeded: maximum " + std::to_string(over->max) +
                " bytes, attempted total " + std::to_string(over->attempted) + " bytes");
}

// A list of empty texts is the catalogue's most owning honest shape: 32
// bytes of string for each 4-byte offset. It stays inside the budget.
TEST(PeerLimits, TheMostOwningHonestShapeDecodes) {
  struct Case {
    std::size_t count;
  };
  for (const Case c : {Case{0}, Case{10}, Case{100000}}) {
    Running value;
    value.args.assign(c.count, std::string());
    auto payload = encode_to_vec(Phase{value});
    ASSERT_TRUE(payload);
    DecodeBudget budget(peer_limits(payload->size()));
    auto back = decode_message<Phase>(Bytes(*payload).subspan(1), budget);
    ASSERT_TRUE(back) << c.count << ": " << back.error().to_string();
    EXPECT_EQ(std::get<Running>(*back).args.size(), c.count);
    EXPECT_LE(budget.owned_bytes, 8 * payload->size() + 64) << c.count;
  }
}

}  // namespace
}  // namespace ze::codec
