/*
 * Checks the parts of guest file transfer that need neither a client nor the simulator: joining a
 * listed entry to its directory, cutting content into hashed chunks, looking chunks up by index,
 * checking the indices a preflight names, and gathering the bytes of a read. A chunk is only an
 * offset, a length and a digest, so a lookup takes the content along with the chunk list. Refusals
 * are compared by their full text, so rewording an error in the tested code breaks these tests.
 */
#include "sdk_core/guest/files.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "chunking/blake3.h"

namespace ze::core::guest {
namespace {

// The chain puts the outer errors before the message, which is why the expected texts start with
// "stream framing error: frame protocol error: ".
std::string protocol_text(const SdkError& error) { return error.chain(); }

struct JoinCase {
  std::string directory;
  std::string name;
  std::string path;
};

class JoinRemotePath : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinRemotePath, JoinsWithOneSlash) {
  rpc::Entry entry;
  entry.name = GetParam().name;
  EXPECT_EQ(join_remote_path(GetParam().directory, entry).path, GetParam().path);
}

// An absolute name replaces the directory, and an empty directory adds no slash. Nothing is
// normalized: "/tmp//" with ".." stays "/tmp//..".
INSTANTIATE_TEST_SUITE_P(Cases, JoinRemotePath,
                         ::testing::Values(JoinCase{"/tmp", "a", "/tmp/a"}, JoinCase{"/tmp/", "a", "/tmp/a"},
                                           JoinCase{"", "a", "a"}, JoinCase{"/tmp", "/etc/x", "/etc/x"},
                                           JoinCase{"", "/etc/x", "/etc/x"}, JoinCase{"/", "a", "/a"},
                                           JoinCase{"/tmp", ".", "/tmp/."}, JoinCase{"/tmp//", "..", "/tmp//.."},
                                           JoinCase{"rel", "a", "rel/a"}));

TEST(JoinRemotePath, KindFollowsTheDirectoryFlagThenTheTypeBits) {
  struct Case {
    bool is_dir;
    std::uint32_t mode;
    RemoteEntryKind kind;
  };
  // The modes are octal with the file type in the high bits: 0100644 is a regular file, 0120777 a
  // symbolic link, 0040755 a directory. The flag alone makes a directory, so 0040755 without it is
  // "other", and 0100644 with it is still a directory.
  for (const Case c : {Case{false, 0100644, RemoteEntryKind::file}, Case{false, 0120777, RemoteEntryKind::other},
                       Case{false, 0040755, RemoteEntryKind::other}, Case{true, 0100644, RemoteEntryKind::directory},
                       Case{true, 0, RemoteEntryKind::directory}, Case{false, 0, RemoteEntryKind::other}}) {
    // The largest size and a negative time must come through unchanged, neither clamped nor
    // treated as absent.
    rpc::Entry entry{"n", std::numeric_limits<std::uint64_t>::max(), c.mode, -1, c.is_dir};
    const RemoteDirEntry out = join_remote_path("/d", entry);
    EXPECT_EQ(out.kind, c.kind) << std::oct << c.mode;
    EXPECT_EQ(out.mode, c.mode);
    EXPECT_EQ(out.size, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(out.mtime_ns, -1);
    EXPECT_EQ(out.name, "n");
  }
}

// The same seed gives the same bytes on every run, so a failure can be repeated.
std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

TEST(WriteChunks, CoverTheContentInOrderWithTheirDigests) {
  EXPECT_TRUE(write_bytes_chunks({})->empty());

  const auto small = random_bytes(10000, 1);
  auto one = write_bytes_chunks(small);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].offset, 0u);
  EXPECT_EQ((*one)[0].length, 10000u);
  EXPECT_EQ((*one)[0].hash, blake3(small));

  // 3 MiB at no more than 262144 bytes a chunk needs at least 12 chunks, so the loop below crosses
  // many boundaries.
  const auto big = random_bytes(3 << 20, 2);
  auto chunks = write_bytes_chunks(big);
  ASSERT_TRUE(chunks);
  ASSERT_GT(chunks->size(), 3u);
  // The end of the chunk before: a gap or overlap fails the next offset check, and a missing tail
  // fails the comparison with the size after the loop.
  std::uint64_t at = 0;
  for (const auto& c : *chunks) {
    EXPECT_EQ(c.offset, at);
    EXPECT_GE(c.length, 1u);
    EXPECT_LE(c.length, 262144u);
    EXPECT_EQ(c.hash, blake3(std::span(big).subspan(c.offset, c.length)));
    at += c.length;
  }
  EXPECT_EQ(at, big.size());
}

TEST(WriteChunks, LookupHandsOutViewsOrTheProtocolError) {
  const auto content = random_bytes(100, 3);
  // Made by hand for 100 bytes of content: the third chunk ends at 110, and the fourth's end does
  // not fit in 64 bits. The digests are left blank, as the lookup does not compare them.
  std::vector<WriteChunk> chunks{{0, 60, {}}, {60, 40, {}}, {90, 20, {}},
                                 {std::numeric_limits<std::uint64_t>::max(), 1, {}}};
  auto second = write_bytes_chunk_lookup(content, chunks, 1);
  ASSERT_TRUE(second);
  // The same address shows a view into the content, not a copy, so the content must outlive it.
  EXPECT_EQ(second->data(), content.data() + 60);
  EXPECT_EQ(second->size(), 40u);

  struct Case {
    std::uint32_t index;
    const char* text;
  };
  // Index 4 is the first past the four chunks. For index 3 the sum would wrap to 0, which a plain
  // check against the size would let through.
  for (const Case c : {Case{4, "vm_fs_write_bytes missing chunk index 4 is out of bounds"},
                       Case{4294967295u, "vm_fs_write_bytes missing chunk index 4294967295 is out of bounds"},
                       Case{2, "vm_fs_write_bytes chunk range 90..110 exceeds file size"},
                       Case{3, "vm_fs_write_bytes chunk range overflows usize"}}) {
    auto looked = write_bytes_chunk_lookup(content, chunks, c.index);
    ASSERT_FALSE(looked);
    EXPECT_EQ(protocol_text(looked.error()), std::string("stream framing error: frame protocol error: ") + c.text);
    EXPECT_EQ(looked.error().error_code(), ErrorCode::frame);
  }
  // Empty content has no chunk 0.
  EXPECT_FALSE(write_bytes_chunk_lookup({}, {}, 0));
}

// A preflight may name the chunks in any order, each at most once and below
// the count; the first index that breaks the rule is the protocol error.
TEST(WriteChunks, PreflightNamesEachChunkOnce) {
  struct Case {
    std::vector<std::uint32_t> missing;
    std::size_t count;
    const char* error;  // nullptr: accepted
  };
  // A preflight may name none or only some of the chunks: {1} of 3 is accepted.
  const Case cases[] = {
      {{}, 0, nullptr},
      {{2, 0, 1}, 3, nullptr},
      {{1}, 3, nullptr},
      {{0, 2, 0}, 3, "vm_fs_write_bytes preflight names chunk index 0 twice"},
      {{1, 1}, 2, "vm_fs_write_bytes preflight names chunk index 1 twice"},
      {{0, 3}, 3, "vm_fs_write_bytes missing chunk index 3 is out of bounds"},
      {{4294967295u}, 3, "vm_fs_write_bytes missing chunk index 4294967295 is out of bounds"},
      {{0}, 0, "vm_fs_write_bytes missing chunk index 0 is out of bounds"},
  };
  for (const auto& c : cases) {
    auto checked = check_preflight_indices(c.missing, c.count);
    if (!c.error) {
      EXPECT_TRUE(checked) << protocol_text(checked.error());
      continue;
    }
    ASSERT_FALSE(checked) << c.error;
    EXPECT_EQ(protocol_text(checked.error()), std::string("stream framing error: frame protocol error: ") + c.error);
    EXPECT_EQ(checked.error().error_code(), ErrorCode::frame);
  }
}

TEST(ReadBuffer, ChecksTheCountAndTheLengthAskedFor) {
  const std::vector<std::uint8_t> eight(8, 7);
  // Without a length asked for, appends have no limit to break, and only the count given at the
  // end is checked.
  ReadBuffer mismatch(std::nullopt);
  ASSERT_TRUE(mismatch.append(eight));
  auto short_read = std::move(mismatch).finish(10);
  ASSERT_FALSE(short_read);
  EXPECT_EQ(protocol_text(short_read.error()),
            "stream framing error: frame protocol error: vm_fs_read_bytes received 8 bytes, expected 10");

  ReadBuffer empty(std::nullopt);
  ASSERT_TRUE(empty.append({}));
  EXPECT_EQ(std::move(empty).finish(0)->size(), 0u);

  // With a length, the byte past it fails at once, not at the reply.
  ReadBuffer limited(10);
  // 8 and then 2 bytes fill the limit of 10 exactly and are accepted; the eleventh is refused.
  ASSERT_TRUE(limited.append(eight));
  ASSERT_TRUE(limited.append(std::span(eight).first(2)));
  auto over = limited.append(std::span(eight).first(1));
  ASSERT_FALSE(over);
  EXPECT_EQ(protocol_text(over.error()),
            "stream framing error: frame protocol error: vm_fs_read_bytes received more than the 10 bytes asked for");

  ReadBuffer whole(std::nullopt);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(whole.append(eight));
  auto bytes = std::move(whole).finish(8000);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 8000u);
}

}  // namespace
}  // namespace ze::core::guest
