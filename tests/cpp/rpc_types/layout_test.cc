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
  // A type is sorted into a table by its name, not by the header it sits in:
  // the record areas' tables hold their own types, and the replies of those
  // areas' operations even where they sit beside the request.
  NameSet in_area_tables;
  for (std::string_view table : {kAccountLayout, kBillingLayout, kBuildStreamLayout, kObservabilityLayout,
                                 kProgressLayout, kSessionLayout}) {
    for (const auto& [name, rows] : test::parse_layout_table(table)) {
      EXPECT_FALSE(expected.contains(name)) << name << " has rows in two tables";
      in_area_tables.insert(name);
    }
  }
  codec::SchemaRegistry registry;
  describe_all_types(registry);

  // Types declared elsewhere, or tabled by an area, are checked by their own
  // tests; every other type declared in these headers must have rows here.
  NameSet ours = declared_full_names(request_side_headers());
  ASSERT_FALSE(ours.empty());
  std::erase_if(ours, [&](const std::string& name) { return in_area_tables.contains(name); });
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
