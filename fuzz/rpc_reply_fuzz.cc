// Reply frames from arbitrary bytes: the first byte picks an operation of
// the catalogue, the rest is decoded as that operation's reply result (the
// version byte, then Ok with its success message or Err with the platform's
// error). A decode must succeed or return an error; a decoded reply must
// encode again and read back, and a decoded error must print.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "rpc_reply_parts.h"

namespace {

using Check = void (*)(std::size_t, ze::codec::Bytes);

template <std::size_t... Part>
constexpr auto part_table(std::index_sequence<Part...>) {
  return std::array<Check, sizeof...(Part)>{&fuzz::check_reply_part<Part>...};
}

constexpr auto kParts = part_table(std::make_index_sequence<fuzz::kReplyParts>{});

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pick = data[0] % fuzz::kReplyOperations;
  kParts[pick % fuzz::kReplyParts](pick, ze::codec::Bytes(data + 1, size - 1));
  return 0;
}
