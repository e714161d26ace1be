// One part of the reply harness (rpc_reply_parts.h): built once per part,
// with ZE_REPLY_PART naming it.
#include <cstddef>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "rpc_reply_parts.h"
#include "rpc_types/catalogue.h"
#include "rpc_types/result.h"

namespace fuzz {
namespace {

using namespace ze;

template <class S>
void check_reply(codec::Bytes payload) {
  // An operation whose success type is NoSuccess is skipped, its payload left undecoded.
  if constexpr (!std::is_same_v<S, rpc::NoSuccess>) {
    auto decoded = rpc::decode_result<S>(payload);
    if (!decoded) {
      (void)decoded.error().to_string();
      return;
    }
    // The outer result says whether the bytes decoded, the inner one whether the reply was Ok or
    // Err.
    if (!*decoded) (void)rpc::error::to_string(decoded->error());
    codec::Buffer again;
    if (!rpc::encode_result<S>(*decoded, again)) std::abort();
    if (!rpc::decode_result<S>(again)) std::abort();
  }
}

template <class... Op, std::size_t... I>
void check_operation(std::size_t pick, codec::Bytes payload, rpc::OperationList<Op...>, std::index_sequence<I...>) {
  // Only this part's operations are instantiated.
  (void)([&] {
    // The fold stops at the first true, so only the operation at index pick is checked. With 4
    // parts, part 1 instantiates indexes 1, 5, 9 and so on; the others reduce to false.
    if constexpr (I % kReplyParts == ZE_REPLY_PART) {
      if (I != pick) return false;
      check_reply<typename Op::Success>(payload);
      return true;
    } else {
      return false;
    }
  }() || ...);
}

}  // namespace

#if ZE_REPLY_PART == 0
// Defined in part 0 alone, because the parts link into one program and a second definition would
// clash.
const std::size_t kReplyOperations = rpc::catalogue::All::kSize;
#endif

template <>
void check_reply_part<ZE_REPLY_PART>(std::size_t pick, codec::Bytes payload) {
  check_operation(pick, payload, rpc::catalogue::All{}, std::make_index_sequence<rpc::catalogue::All::kSize>{});
}

}  // namespace fuzz
