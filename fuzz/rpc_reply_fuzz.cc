// Reply frames from arbitrary bytes: the first byte picks an operation of
// the catalogue, the rest is decoded as that operation's reply result (the
// version byte, then Ok with its success message or Err with the platform's
// error). A decode must succeed or return an error; a decoded reply must
// encode again and read back, and a decoded error must print.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "rpc_types/catalogue.h"
#include "rpc_types/result.h"

namespace {

using namespace ze;

template <class S>
void check_reply(codec::Bytes payload) {
  if constexpr (!std::is_same_v<S, rpc::NoSuccess>) {
    auto decoded = rpc::decode_result<S>(payload);
    if (!decoded) {
      (void)decoded.error().to_string();
      return;
    }
    if (!*decoded) (void)rpc::error::to_string(decoded->error());
    codec::Buffer again;
    if (!rpc::encode_result<S>(*decoded, again)) std::abort();
    if (!rpc::decode_result<S>(again)) std::abort();
  }
}

template <class... Op>
void check_operation(std::size_t pick, codec::Bytes payload, rpc::OperationList<Op...>) {
  std::size_t i = 0;
  (void)((i++ == pick ? (check_reply<typename Op::Success>(payload), true) : false) || ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pick = data[0] % rpc::catalogue::All::kSize;
  check_operation(pick, codec::Bytes(data + 1, size - 1), rpc::catalogue::All{});
  return 0;
}
