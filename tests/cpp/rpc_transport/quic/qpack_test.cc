#include "rpc_transport/quic/qpack.h"

#include <gtest/gtest.h>

namespace ze::quic::qpack {
namespace {

TEST(Qpack, ConnectRequestRoundTrips) {
  const HeaderList headers = {
      {":method", "CONNECT"},          {":protocol", "webtransport"},
      {":scheme", "https"},            {":authority", "127.0.0.1:4433"},
      {":path", "/rpc?x=1"},           {"sec-webtransport-http3-draft02", "1"},
      {"x-custom", std::string(300, 'v')},
  };
  Encoder encoder;
  Decoder decoder;
  // Several sections in a row: nothing may depend on a dynamic table.
  for (std::int64_t stream_id : {0, 4, 8}) {
    const auto block = encoder.encode(stream_id, headers);
    ASSERT_TRUE(block);
    const auto decoded = decoder.decode(stream_id, *block);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(*decoded, headers);
  }
}

TEST(Qpack, RefusesSectionsItCannotDecode) {
  Decoder decoder;
  struct Bad {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  const Bad cases[] = {
      // Required insert count 1: needs a dynamic table we said we do not have.
      {"dynamic table reference", {0x02, 0x00, 0x80}},
      // An indexed field line past the end of the static table.
      {"static index out of range", {0x00, 0x00, 0xff, 0x7f}},
      {"truncated literal", {0x00, 0x00, 0x5f, 0x1d, 0x05, 'a'}},
  };
  for (const Bad& c : cases) {
    const auto r = decoder.decode(0, c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().code, h3::kQpackDecompressionFailed) << c.what;
  }
}

}  // namespace
}  // namespace ze::quic::qpack
