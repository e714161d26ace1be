#include "rpc_transport/wire.h"

#include <gtest/gtest.h>

#include "codec/codec.h"
#include "codec/fixtures.h"

namespace ze::rpc_transport::wire {
namespace {

using codec::fixtures::hex;
using codec::fixtures::to_hex;

TEST(StreamOpen, WorkedExampleBytes) {
  StreamOpenMessage message;
  message.method = "me";
  message.body = {0x02, 0x00, 0x00, 0x00, 0x00};
  auto framed = encode_open_message(message);
  ASSERT_TRUE(framed);
  EXPECT_EQ(to_hex(*framed),
            to_hex(hex("3c 00 00 00, 02, 04 00 00 00, 00 00 00 00 08 00 00 00, 08 00 00 00 02 00 00 00,"
                       " 0a 00 00 00 08 00 00 00, 12 00 00 00 05 00 00 00, 00 00 00 00 00 00 00 00, 6d 65,"
                       " 00 00 00 00 00 00 00 00, 02 00 00 00 00")));
  EXPECT_EQ(framed->size(), 64u);
}

TEST(StreamOpen, HeadersAreAListOfTwoSlotMessages) {
  StreamOpenMessage message;
  message.method = "vm.get";
  message.headers = {{"a", "1"}, {"bb", "22"}};
  auto framed = encode_open_message(message);
  ASSERT_TRUE(framed);
  auto back = codec::decode_versioned_unbounded<StreamOpenMessage>(codec::Bytes(*framed).subspan(4));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->headers, message.headers);
  // N = 45 + method + list (count, three offsets, items of 20 bytes plus
  // their texts) + body.
  EXPECT_EQ(framed->size(), 4u + 45 + 6 + (4 + 12 + (20 + 2) + (20 + 4)));
}

TEST(OpenResponse, Decoding) {
  auto smallest = decode_open_response(hex("02, 01 00 00 00, 00 00 00 00 01 00 00 00, 01"));
  ASSERT_TRUE(smallest);
  EXPECT_TRUE(smallest->accepted);
  EXPECT_FALSE(smallest->rejection);

  EXPECT_EQ(decode_open_response({}).error().to_string(), "codec message is empty — no version byte");
  EXPECT_EQ(decode_open_response(hex("02 00 00 00 00")).error().to_string(),
            "rpc_transport::streaming::wire::OpenResponse.accepted: missing field accepted (0) for OpenResponse");

  OpenResponse rejected;
  rejected.rejection = OpenRejection{static_cast<RejectionReason>(7), true, std::nullopt,
                                     static_cast<DenyReason>(2)};
  auto bytes = codec::encode_to_vec(rejected);
  auto decoded = decode_open_response(*bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(static_cast<std::uint32_t>(decoded->rejection->reason), 7u);
  EXPECT_EQ(static_cast<std::uint32_t>(*decoded->rejection->denied), 2u);
}

TEST(OpenMessageError, Texts) {
  OpenMessageError eof{OpenMessageError::Kind::unexpected_eof};
  EXPECT_EQ(eof.to_string(), "stream open message ended unexpectedly");
  OpenMessageError big{OpenMessageError::Kind::too_large};
  big.length = 16777217;
  EXPECT_EQ(big.to_string(), "stream open message too large: 16777217 bytes");
}

}  // namespace
}  // namespace ze::rpc_transport::wire
