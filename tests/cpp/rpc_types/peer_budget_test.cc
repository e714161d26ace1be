// No honest message of the catalogue comes near the owned-byte budget a
// peer's payload is decoded with. Texts and byte vectors own at most the
// bytes they were copied from; what can own more than its encoding is a list
// element, whose in-memory size a decode charges. This walks every list of
// every declared type and weighs its element against the element's smallest
// honest encoding (its value-initialised form, for an enum its smallest
// variant, plus its offset in the list); the worst ratio must leave the
// budget's multiple a margin of two.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "codec/codec.h"
#include "rpc_transport/wire.h"
#include "rpc_types/all_types.h"

namespace ze::rpc::testing {
namespace {

template <class V>
struct ListOf : std::false_type {};
template <class E>
struct ListOf<std::vector<E>> : std::true_type {
  using Element = E;
};

template <class E>
std::size_t encoded_size(const E& value) {
  codec::Buffer buffer;
  EXPECT_TRUE(codec::ValueCodec<E>::encode(buffer, value));
  return buffer.size();
}

template <class E>
std::size_t smallest_encoding() {
  if constexpr (codec::Described<E>) {
    if constexpr (codec::KindOf<E>::kEnum) {
      std::size_t smallest = SIZE_MAX;
      std::apply(
          [&](const auto&... variant) {
            using std::min;
            ((smallest = min(smallest,
                             encoded_size(E(typename std::remove_cvref_t<decltype(variant)>::Alternative{})))),
             ...);
          },
          codec::kSchemaOf<E>.variants);
      return smallest;
    }
  }
  return encoded_size(E{});
}

struct Walk {
  std::set<std::type_index> seen;
  std::size_t lists = 0;
  double worst = 0;
  std::string worst_list;

  template <class V>
  void visit(std::string_view owner) {
    if (!seen.insert(std::type_index(typeid(V))).second) return;
    if constexpr (codec::Described<V>) {
      constexpr auto& schema = codec::kSchemaOf<V>;
      if constexpr (codec::KindOf<V>::kStruct) {
        visit_fields(schema.fields, schema.full_name);
      } else if constexpr (codec::KindOf<V>::kEnum) {
        std::apply([&](const auto&... variant) { (visit_fields(variant.fields, schema.full_name), ...); },
                   schema.variants);
      }
    } else if constexpr (ListOf<V>::value && !std::is_same_v<V, codec::ByteVec>) {
      using E = typename ListOf<V>::Element;
      const std::size_t offset = codec::ValueCodec<E>::kFixedSize > 0 ? 0 : 4;
      const double ratio = static_cast<double>(sizeof(E)) / static_cast<double>(smallest_encoding<E>() + offset);
      ++lists;
      if (ratio > worst) {
        worst = ratio;
        worst_list = std::string(owner) + ": list of " + typeid(E).name();
      }
      visit<E>(owner);
    }
  }

  template <class... F>
  void visit_fields(const std::tuple<F...>& fields, std::string_view owner) {
    std::apply([&](const F&...) { (visit<typename F::Value>(owner), ...); }, fields);
  }

  // A pack expansion rather than a fold: the catalogue holds more types
  // than some compilers nest a fold expression.
  template <class... T>
  void visit_all(TypeList<T...>) {
    [[maybe_unused]] const int in_order[] = {(visit<T>("catalogue"), 0)...};
  }
};

TEST(PeerBudget, NoHonestListOwnsNearTheLimit) {
  namespace open = rpc_transport::wire;
  Walk walk;
  walk.visit_all(AllTypes{});
  walk.visit_all(TypeList<open::StreamOpenMessage, open::OpenResponse, open::OpenRejection>{});
  ASSERT_GT(walk.lists, 40u);
  // The worst is a list of texts: 32 bytes of string for a 4-byte offset.
  EXPECT_EQ(walk.worst, 8.0) << walk.worst_list;
  EXPECT_LE(2 * walk.worst, static_cast<double>(codec::kPeerOwnedBytesPerByte)) << walk.worst_list;
}

}  // namespace
}  // namespace ze::rpc::testing
