// Requests as the client sends them, for the request tests: what a request
// encodes to, and a table row that round-trips one request.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include <gtest/gtest.h>

#include "rpc_types/raw_slots.h"

namespace ze::rpc::testing {

inline codec::Uuid id_of(std::uint8_t b) {
  codec::Uuid id{};
  id.fill(b);
  return id;
}

// The top-level request behind the version byte.
struct Sent {
  Buffer payload;
  std::uint32_t slot_count() const { return codec::load_u32(payload.data() + 1); }
  // Absent slots read as nullopt.
  std::optional<Buffer> slot(std::uint32_t i) const {
    auto view = codec::open_struct_view(codec::Bytes(payload).subspan(1));
    EXPECT_TRUE(view);
    auto field = codec::field_slice(*view, i);
    EXPECT_TRUE(field);
    if (!*field) return std::nullopt;
    return Buffer((*field)->begin(), (*field)->end());
  }
};

template <class R>
Sent send(const R& request) {
  auto payload = codec::encode_to_vec(request);
  EXPECT_TRUE(payload);
  return Sent{*payload};
}

struct RoundTrip {
  std::string_view op;
  std::uint32_t slots;  // the slot count written
  std::function<Sent()> send;
  std::function<bool(const Buffer&)> reads_back;
};

template <class R>
RoundTrip case_of(std::string_view op, std::uint32_t slots, R request) {
  return RoundTrip{op, slots, [request] { return send(request); },
                   [request](const Buffer& payload) {
                     auto back = codec::decode_versioned_unbounded<R>(payload);
                     if (!back) ADD_FAILURE() << back.error().to_string();
                     return back && *back == request;
                   }};
}

// Every row: the version byte, the slot count written, and the request
// read back equal to itself.
inline void expect_round_trips(std::span<const RoundTrip> cases) {
  for (const auto& c : cases) {
    const Sent sent = c.send();
    ASSERT_GE(sent.payload.size(), 5u) << c.op;
    EXPECT_EQ(sent.payload[0], codec::kCodecVersion) << c.op;
    EXPECT_EQ(sent.slot_count(), c.slots) << c.op;
    EXPECT_TRUE(c.reads_back(sent.payload)) << c.op;
  }
}

}  // namespace ze::rpc::testing
