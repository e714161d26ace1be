// Every operation instantiated the way the call layer will: its request
// encoded and read back, its reply decoded through the result of its own
// success type.
#include <set>

#include <gtest/gtest.h>

#include "rpc_types/catalogue.h"
#include "rpc_types/raw_slots.h"
#include "rpc_types/result.h"

namespace ze::rpc {
namespace {

using namespace testing;

template <class Op>
void check_operation(std::size_t position, int& without_fields) {
  SCOPED_TRACE(std::string(Op::kName));
  EXPECT_EQ(kOperations[position].name, Op::kName);

  using Request = typename Op::Request;
  auto payload = codec::encode_to_vec(Request{});
  ASSERT_TRUE(payload);
  EXPECT_TRUE(codec::decode_versioned_unbounded<Request>(*payload));
  if (*payload == Buffer{2, 0, 0, 0, 0}) ++without_fields;

  using Success = typename Op::Success;
  if constexpr (!std::is_same_v<Success, NoSuccess>) {
    auto refused = decode_result<Success>(reply_payload(1, value_bytes(error::Error{error::Conflict{"busy"}})));
    ASSERT_TRUE(refused) << refused.error().to_string();
    EXPECT_EQ(error::to_string(refused->error()), "conflict: busy");
    auto unknown = decode_result<Success>(versioned(enum_message(7, 0, {})));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(),
              std::string(kResultTypeName<Success>) + ": unknown variant index 7 for Result");
  }
}

template <class... Op>
void check_all(OperationList<Op...>) {
  std::size_t position = 0;
  int without_fields = 0;
  (check_operation<Op>(position++, without_fields), ...);
  // Ten operations send a request without fields; a preview create with no
  // options has none present either.
  EXPECT_EQ(without_fields, 11);
}

TEST(Catalogue, EveryOperationEncodesItsRequestAndDecodesItsReply) { check_all(catalogue::All{}); }

TEST(Catalogue, OperationFacts) {
  std::set<std::string_view> names;
  int agent = 0;
  for (const OperationInfo& op : kOperations) {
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
  EXPECT_EQ(names.size(), 84u);
  EXPECT_EQ(agent, 5);
  // "ingest" is a plain word too, but goes to the platform.
  EXPECT_EQ(catalogue::Ingest::kTarget, Target::platform);
}

TEST(Catalogue, ReplyResultNames) {
  EXPECT_EQ(kResultTypeName<catalogue::RegionList::Success>,
            "core::result::Result<ze_rpc::ops::region::list::Success, ze_rpc::error::Error>");
  EXPECT_EQ(kResultTypeName<catalogue::Shell::Success>,
            "core::result::Result<ze_rpc::session::shell::OpenSuccess, ze_rpc::error::Error>");
  EXPECT_EQ(kResultTypeName<catalogue::PortForward::Success>, "core::result::Result<(), ze_rpc::error::Error>");
  EXPECT_EQ(kResultTypeName<catalogue::PreviewGet::Success>,
            "core::result::Result<ze_rpc::types::resource::preview::Detail, ze_rpc::error::Error>");
  // A decode error in a region listing names the listing's result type first.
  auto bad = decode_result<catalogue::RegionList::Success>(reply_payload(0, struct_message(0, {})));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "core::result::Result<ze_rpc::ops::region::list::Success, ze_rpc::error::Error>.Ok.regions: "
            "missing field regions (0) for Success");
}

}  // namespace
}  // namespace ze::rpc
