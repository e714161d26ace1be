#include "chunking/blake3.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/json_reader.h"

namespace ze {
namespace {

std::string hex(const Blake3Digest& digest) {
  std::string out;
  char buf[3];
  for (auto b : digest) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

// The published vectors: input i is the repeating sequence 0..250; the
// first 32 bytes (64 hex digits) of each extended `hash` output are the digest.
TEST(Blake3, PublishedVectorsWholeAndInPieces) {
  const std::string path = std::string(ZE_TESTDATA_DIR) + "/blake3_test_vectors.json";
  auto json = test::JsonReader::read_file(path);
  ASSERT_TRUE(json) << "cannot read " << path;
  const test::Json* cases = json->find("cases");
  ASSERT_TRUE(cases && cases->is_array());
  ASSERT_GT(cases->array().size(), 30u);
  for (const auto& c : cases->array()) {
    const auto length = static_cast<std::size_t>(std::get<double>(c.find("input_len")->value));
    std::vector<std::uint8_t> input(length);
    for (std::size_t i = 0; i < length; ++i) input[i] = static_cast<std::uint8_t>(i % 251);
    const std::string expected = c.find("hash")->str().substr(0, 64);

    EXPECT_EQ(hex(blake3(input)), expected) << "length " << length;

    // Odd piece sizes cross the 64-byte block and 1024-byte chunk edges.
    Blake3Hasher hasher;
    std::size_t pos = 0, step = 1;
    while (pos < length) {
      const std::size_t size = std::min(step, length - pos);
      hasher.update({input.data() + pos, size});
      pos += size;
      step = step * 3 + 1;
    }
    EXPECT_EQ(hex(hasher.finalize()), expected) << "length " << length << " in pieces";
  }
}

}  // namespace
}  // namespace ze
