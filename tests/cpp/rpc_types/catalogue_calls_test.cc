// The catalogue as types and as data agree: every operation's name, request
// and reply result, as the call layer will instantiate them.
#include <set>

#include <gtest/gtest.h>

#include "codec/schema_json.h"
#include "rpc_types/catalogue.h"
#include "rpc_types/result.h"
#include "schema_dump/schema_document.h"
#include "support/schema_rows.h"

namespace ze::rpc {
namespace {

// Compares one operation type with the data row at the same position. The expected result name is
// assembled from the row's success name, so this proves that the two descriptions agree, not that
// either spelling is right; ReplyResultNames pins some spellings literally.
template <class Op>
void check_operation(const OperationInfo& info) {
  // The checks run from a single call site for all operations, so without this trace a failure
  // would not say which one it belongs to.
  SCOPED_TRACE(std::string(Op::kName));
  EXPECT_EQ(info.name, Op::kName);
  EXPECT_EQ(info.request, codec::full_name_of<typename Op::Request>());
  using Success = typename Op::Success;
  // An operation without a success type must leave the name empty in its row. The branch is chosen
  // at compile time, so kResultTypeName is not instantiated for NoSuccess here.
  if constexpr (std::is_same_v<Success, NoSuccess>) {
    EXPECT_TRUE(info.success.empty());
  } else {
    EXPECT_EQ(kResultTypeName<Success>,
              "core::result::Result<" + std::string(info.success) + ", ze_rpc::error::Error>");
  }
}

template <class... Op>
void check_all(OperationList<Op...>) {
  // The fold over the comma operator runs from left to right, so the first type meets row 0, the
  // second row 1, and so on. The type list and kOperations must therefore keep the same order.
  std::size_t position = 0;
  (check_operation<Op>(kOperations[position++]), ...);
}

TEST(Catalogue, TypesAndDataAgree) { check_all(catalogue::All{}); }

TEST(Catalogue, OperationFacts) {
  std::set<std::string_view> names;
  int agent = 0;
  for (const OperationInfo& op : kOperations) {
    // insert reports false in second when the name is already there, which turns a duplicate into
    // a failure that names it.
    EXPECT_TRUE(names.insert(op.name).second) << op.name;
    // Lowercase: dotted area paths, or a plain word.
    EXPECT_EQ(op.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_."), std::string_view::npos) << op.name;
    if (op.kind == CallKind::unary) {
      EXPECT_EQ(op.flow, Flow::unary) << op.name;
      EXPECT_EQ(op.target, Target::platform) << op.name;
      EXPECT_TRUE(op.streamed[0].empty()) << op.name;
    } else {
      EXPECT_NE(op.flow, Flow::unary) << op.name;
    }
    if (op.target == Target::agent) {
      ++agent;
      EXPECT_EQ(op.name.find('.'), std::string_view::npos) << op.name;
    }
  }
  // Both totals are exact, so adding or removing an operation requires an edit here.
  EXPECT_EQ(names.size(), 84u);
  EXPECT_EQ(agent, 5);
  // "ingest" is a plain word too, but goes to the platform.
  EXPECT_EQ(catalogue::Ingest::kTarget, Target::platform);
}

TEST(Catalogue, TenOperationsSendARequestWithoutFields) {
  codec::SchemaRegistry registry;
  describe_all_types(registry);
  const test::LayoutRows rows = test::registry_rows(registry);
  int without_fields = 0;
  for (const OperationInfo& op : kOperations) {
    auto found = rows.find(op.request);
    // The iterator is dereferenced next, so a request type missing from the dump has to end the
    // test.
    ASSERT_NE(found, rows.end()) << op.request;
    if (found->second.size() == 1) ++without_fields;  // the header row alone
  }
  EXPECT_EQ(without_fields, 10);
}

TEST(Catalogue, ReplyResultNames) {
  EXPECT_EQ(kResultTypeName<catalogue::RegionList::Success>,
            "core::result::Result<ze_rpc::ops::region::list::Success, ze_rpc::error::Error>");
  EXPECT_EQ(kResultTypeName<catalogue::Shell::Success>,
            "core::result::Result<ze_rpc::session::shell::OpenSuccess, ze_rpc::error::Error>");
  EXPECT_EQ(kResultTypeName<catalogue::PortForward::Success>, "core::result::Result<(), ze_rpc::error::Error>");
  EXPECT_EQ(kResultTypeName<catalogue::PreviewGet::Success>,
            "core::result::Result<ze_rpc::types::resource::preview::Detail, ze_rpc::error::Error>");
}

}  // namespace
}  // namespace ze::rpc
