// A machine's record by reference against the simulator, in the form the
// switch uses: a name is asked of the platform every time and answered
// from that reply alone; the client's name cache is neither read nor
// written. Ids and typed ids cost one "vm.get".
#include "sdk_core/machines/lookup_awaitable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc_transport/rpc_sim.h"
#include "sdk_core/client_sim_test.h"

namespace ze::core::machines {
namespace {

using test::control;
using test::run_coro;

constexpr char kCrockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

std::string typed_id(const uuid::Uuid& id) {
  unsigned __int128 value = 0;
  for (std::uint8_t b : id.bytes()) value = value << 8 | b;
  value <<= 2;
  std::string digits(26, '0');
  for (int i = 25; i >= 0; --i) {
    digits[static_cast<std::size_t>(i)] = kCrockford[static_cast<unsigned>(value & 31)];
    value >>= 5;
  }
  return "vm_" + digits;
}

class Lookup : public test::ClientSimTest {
 protected:
  Result<rpc::Vm, SdkError> record(std::string reference) {
    return run_coro(io, resolve_vm_record(*client(), std::move(reference), nullptr));
  }
  // The lookup operations the simulator received, in order.
  static std::vector<std::string> lookups() {
    std::vector<std::string> out;
    for (const auto& e : control().log()) {
      if (e["op"].string == "vm.get" || e["op"].string == "vm.get_by_name") out.push_back(e["op"].string);
    }
    return out;
  }
  static void rename(const std::string& from, const std::string& to) {
    control().command(R"({"cmd": "model", "machine": ")" + from + R"(", "set": {"name": ")" + to + R"("}})");
  }
};

TEST_F(Lookup, ANameIsAskedEveryTimeAndNeverCached) {
  auto first = record("web");
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(first->name, "web");
  auto second = record("web");
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(uuid::Uuid(second->id), uuid::Uuid(first->id));
  EXPECT_EQ(lookups(), (std::vector<std::string>{"vm.get_by_name", "vm.get_by_name"}));
  EXPECT_EQ(client()->vm_name_cache().find("web"), std::nullopt);

  // A name the cache learnt elsewhere is not trusted: the platform's
  // current answer is the record.
  const uuid::Uuid web(first->id);
  ASSERT_TRUE(run_coro(io, resolve_vm(*client(), "web", nullptr)));
  ASSERT_EQ(client()->vm_name_cache().find("web"), web);
  rename("web", "web-old");
  rename("db", "web");
  auto moved = record("web");
  ASSERT_TRUE(moved) << moved.error().chain();
  EXPECT_NE(uuid::Uuid(moved->id), web);
  EXPECT_EQ(moved->name, "web");
  EXPECT_EQ(client()->vm_name_cache().find("web"), web);  // nor written
}

TEST_F(Lookup, IdsAndTypedIdsCostOneGetAndNoName) {
  auto by_name = record("db");
  ASSERT_TRUE(by_name) << by_name.error().chain();
  const uuid::Uuid id(by_name->id);
  for (const std::string& reference : {id.hyphenated(), typed_id(id)}) {
    auto vm = record(reference);
    ASSERT_TRUE(vm) << reference << ": " << vm.error().chain();
    EXPECT_EQ(uuid::Uuid(vm->id), id) << reference;
    EXPECT_EQ(vm->name, "db") << reference;
  }
  EXPECT_EQ(lookups(), (std::vector<std::string>{"vm.get_by_name", "vm.get", "vm.get"}));
}

TEST_F(Lookup, ANameThatMatchesNothingIsNotFoundAndLeavesNoTrace) {
  auto missing = record("nobody");
  ASSERT_FALSE(missing);
  const auto* rpc = missing.error().as<sdk_error::Rpc>();
  ASSERT_NE(rpc, nullptr) << missing.error().chain();
  EXPECT_TRUE(std::holds_alternative<rpc::error::NotFound>(rpc->error)) << missing.error().chain();
  EXPECT_EQ(client()->vm_name_cache().find("nobody"), std::nullopt);
  EXPECT_EQ(lookups(), std::vector<std::string>{"vm.get_by_name"});
}

// Whatever the reference, the lookup runs in its span `resolve_vm_record`,
// among the machine operations, naming the reference as given.
TEST_F(Lookup, TheRecordLookupRunsInItsOwnSpan) {
  auto by_name = record("web");
  ASSERT_TRUE(by_name) << by_name.error().chain();
  const std::string id = uuid::Uuid(by_name->id).hyphenated();
  ASSERT_TRUE(record(id));
  std::vector<std::string> named;
  for (const auto& span : sink->spans()) {
    if (span.name != "resolve_vm_record") continue;
    EXPECT_EQ(span.target, "ze_sdk_core::vm_ops");
    EXPECT_EQ(span.level, tracing::Level::debug);
    ASSERT_EQ(span.fields.size(), 1u);
    EXPECT_EQ(span.fields[0].name, "vm");
    named.push_back(span.fields[0].value);
  }
  EXPECT_EQ(named, (std::vector<std::string>{"web", id}));
}

}  // namespace
}  // namespace ze::core::machines
