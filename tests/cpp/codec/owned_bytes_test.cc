// owned_bytes weighs a value as its decode charged it, for every kind of
// field: texts, byte vectors, lists of scalars, texts and messages,
// optional and nested messages, enums with data.
#include "codec/owned_bytes.h"

#include <gtest/gtest.h>

#include "codec/fixtures.h"

namespace ze::codec {
namespace {

using namespace fixtures;

template <class T>
void expect_weighs_as_decoded(const T& value, const char* name) {
  auto payload = encode_to_vec(value);
  ASSERT_TRUE(payload) << name;
  DecodeBudget budget(DecodeLimits{kMaxNesting, kUnlimited, kUnlimited});
  auto back = decode_message<T>(Bytes(*payload).subspan(1), budget);
  ASSERT_TRUE(back) << name << ": " << back.error().to_string();
  EXPECT_EQ(owned_bytes(*back), budget.owned_bytes) << name;
}

TEST(OwnedBytes, WeighsAValueAsItsDecodeCharged) {
  Outer full;
  full.inner.name = "inner";
  full.spare = Inner{"spare"};
  full.items = {Inner{"x"}, Inner{std::string(100, 'y')}};
  full.phase = Phase{Running{"host", 7, {"a", "bb", std::string(40, 'c')}}};
  full.blob = {1, 2, 3, 4};
  expect_weighs_as_decoded(full, "every kind of field");
  expect_weighs_as_decoded(Outer{}, "defaults");
  Outer counted;
  counted.phase = Phase{Count{3}};
  expect_weighs_as_decoded(counted, "a variant without texts");

  Node tree{"root", {Node{"a", {Node{"a1", {}}}}, Node{"b", {}}}};
  expect_weighs_as_decoded(tree, "a tree");
  expect_weighs_as_decoded(Sample{1, "note", "text"}, "an optional text");

  EXPECT_EQ(owned_bytes(std::vector<std::string>{"ab", ""}), 2 * sizeof(std::string) + 2);
  EXPECT_EQ(owned_bytes(Uuid{}), 0u);
  EXPECT_EQ(owned_bytes(std::optional<std::string>()), 0u);
}

}  // namespace
}  // namespace ze::codec
