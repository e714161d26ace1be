/*
 * Pins the byte form of the stream-open message and of the response to it. The encoding tests
 * compare the encoder's output with hand-written bytes, with a size worked out by hand, and with a
 * second way of encoding the same headers; the decoding tests give raw or freshly encoded bytes to
 * decode_open_response. An open message is led by a four-byte little-endian length, while a
 * response starts at its version byte.
 */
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
  // After the length (0x3c is 60) and the version byte comes the slot count, 4, then an offset and
  // a length for each slot: 0 and 8, 8 and 2, 10 and 8, 18 and 5. Offsets count from the end of
  // that table, so "me" sits at 8 and the body at 18. The sum 1 + 4 + 32 + 23 gives the 60.
  EXPECT_EQ(to_hex(*framed),
            to_hex(hex("3c 00 00 00, 02, 04 00 00 00, 00 00 00 00 08 00 00 00, 08 00 00 00 02 00 00 00,"
                       " 0a 00 00 00 08 00 00 00, 12 00 00 00 05 00 00 00, 00 00 00 00 00 00 00 00, 6d 65,"
                       " 00 00 00 00 00 00 00 00, 02 00 00 00 00")));
  // The length does not count its own four bytes: 60 + 4.
  EXPECT_EQ(framed->size(), 64u);
}

TEST(StreamOpen, HeadersAreAListOfTwoSlotMessages) {
  StreamOpenMessage message;
  message.method = "vm.get";
  message.headers = {{"a", "1"}, {"bb", "22"}};
  auto framed = encode_open_message(message);
  ASSERT_TRUE(framed);
  // Decoding starts at the version byte, so the four length bytes are cut off first.
  auto back = codec::decode_versioned_unbounded<StreamOpenMessage>(codec::Bytes(*framed).subspan(4));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->headers, message.headers);
  // N = 45 + method + list (count, three offsets, items of 20 bytes plus
  // their texts) + body.
  EXPECT_EQ(framed->size(), 4u + 45 + 6 + (4 + 12 + (20 + 2) + (20 + 4)));
}

// Headers encoded ahead of time and put first give the bytes of one plain
// encode of the whole list.
TEST(StreamOpen, LeadingEncodedHeadersMatchThePlainEncoding) {
  // The last case has a name longer than 65535 bytes and a value with 0xff, which is never valid
  // in UTF-8. Only encoded bytes are compared, so no case depends on its texts being decodable.
  struct Case {
    const char* name;
    std::vector<Header> leading;
    std::vector<Header> own;
    codec::ByteVec body;
  } cases[] = {
      {"nothing", {}, {}, {}},
      {"leading only", {{"authorization", "Bearer t"}, {"x-ze-client-version", "1.2"}}, {}, {0x02}},
      {"own only", {}, {{"idempotency-key", "k"}, {"x-request-id", "r"}}, {0x02, 0x00}},
      {"both", {{"authorization", "Bearer t"}}, {{"idempotency-key", "k"}, {"x-ze-operation-id", "rpc-1"}}, {0x02}},
      {"repeated names and empty texts", {{"a", ""}, {"a", "2"}, {"", "x"}}, {{"a", "3"}, {"b", ""}}, {}},
      {"long and high-byte texts", {{"authorization", std::string(300, 't')}},
       {{"x-name", "caf\xc3\xa9 \xff"}, {std::string(70000, 'n'), std::string(1000, 'v')}}, {0x02}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto leading = encode_headers(c.leading);
    ASSERT_TRUE(leading) << leading.error().to_string();
    EXPECT_EQ(leading->ends.size(), c.leading.size());

    StreamOpenMessage whole;
    whole.method = "region.list";
    whole.headers = c.leading;
    whole.headers.insert(whole.headers.end(), c.own.begin(), c.own.end());
    whole.body = c.body;
    // The two messages differ only in their headers, so a mismatch in the bytes can come only from
    // how the leading ones are joined on.
    StreamOpenMessage rest = whole;
    rest.headers = c.own;

    auto plain = encode_open_message(whole);
    auto spliced = encode_open_message(rest, *leading);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(spliced) << spliced.error().to_string();
    EXPECT_EQ(to_hex(*spliced), to_hex(*plain));
    // Each is sized once, up front: a buffer that grew was allocated twice.
    EXPECT_EQ(plain->capacity(), plain->size());
    EXPECT_EQ(spliced->capacity(), spliced->size());
  }
}

TEST(OpenResponse, Decoding) {
  // One slot, at offset 0 and one byte long, holding 1. The rejection slot is absent and simply
  // stays empty; accepted has no such freedom, as the message with zero slots below shows.
  auto smallest = decode_open_response(hex("02, 01 00 00 00, 00 00 00 00 01 00 00 00, 01"));
  ASSERT_TRUE(smallest);
  EXPECT_TRUE(smallest->accepted);
  EXPECT_FALSE(smallest->rejection);

  EXPECT_EQ(decode_open_response({}).error().to_string(), "codec message is empty — no version byte");
  EXPECT_EQ(decode_open_response(hex("02 00 00 00 00")).error().to_string(),
            "rpc_transport::streaming::wire::OpenResponse.accepted: missing field accepted (0) for OpenResponse");

  OpenResponse rejected;
  // The casts put bare numbers into the enums, and the same numbers must come back. accepted is
  // not set here but still has to be written, since a response without it does not decode.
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
  // The length appears in the text of this kind only, so it is set before the text is made.
  big.length = 16777217;
  EXPECT_EQ(big.to_string(), "stream open message too large: 16777217 bytes");
}

}  // namespace
}  // namespace ze::rpc_transport::wire
