// The declared schemas against the tables written from the wire
// descriptions: names, wire indices, value types, presence and defaults.
#include <gtest/gtest.h>

#include "codec/schema_json.h"
#include "rpc_types/declared_names.h"
#include "schema_dump/schema_document.h"
#include "support/schema_rows.h"

namespace ze::rpc::testing {
namespace {

TEST(Layout, RequestSideTypesMatchTheirTables) {
  test::LayoutRows expected;
  for (std::string_view table : {kErrorLayout, kMachineLayout, kRequestLayout, kCreateLayout}) {
    for (auto& [name, rows] : test::parse_layout_table(table)) {
      EXPECT_TRUE(expected.emplace(name, std::move(rows)).second) << name << " has rows in two tables";
    }
  }
  codec::SchemaRegistry registry;
  describe_all_types(registry);

  // Types declared elsewhere have their own tables; every type declared in
  // these headers must have rows here.
  const NameSet ours = declared_full_names(request_side_headers());
  ASSERT_FALSE(ours.empty());
  const NameSet all = declared_full_names({"rpc_types", "rpc_wire", "vmm_runtime_types", "rpc_transport"});
  std::vector<std::string_view> elsewhere;
  for (const auto& name : all) {
    if (!ours.contains(name)) elsewhere.push_back(name);
  }
  for (const std::string& difference : test::layout_differences(registry, expected, elsewhere)) {
    ADD_FAILURE() << difference;
  }
  for (const auto& [name, rows] : expected) EXPECT_TRUE(ours.contains(name)) << name << " is not declared here";
}

}  // namespace
}  // namespace ze::rpc::testing
