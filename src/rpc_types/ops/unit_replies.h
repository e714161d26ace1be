// Replies that carry no value.
//
// A unit reply is a struct message whose slot 0 must be absent; an empty
// reply accepts any slots. Each operation keeps its own type so that a failed
// decode names the operation's reply type.
#pragma once

#include "codec/schema.h"

namespace ze::rpc::ops {

struct NoValue {
  friend bool operator==(const NoValue&, const NoValue&) = default;
};

namespace vm::delete_ {
struct Success : NoValue {};
constexpr auto schema_of(codec::Tag<Success>) { return codec::unit_message<Success>("ze_rpc::ops::vm::delete::Success"); }
}  // namespace vm::delete_
namespace vm::secrets::set {
struct Success : NoValue {};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::unit_message<Success>("ze_rpc::ops::vm::secrets::set::Success");
}
}  // namespace vm::secrets::set
namespace vm::secrets::delete_ {
struct Success : NoValue {};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::unit_message<Success>("ze_rpc::ops::vm::secrets::delete::Success");
}
}  // namespace vm::secrets::delete_
namespace vm::vcs::cancel_migration {
struct Success : NoValue {};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::unit_message<Success>("ze_rpc::ops::vm::vcs::cancel_migration::Success");
}
}  // namespace vm::vcs::cancel_migration
namespace group::delete_ {
struct Success : NoValue {};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::unit_message<Success>("ze_rpc::ops::group::delete::Success");
}
}  // namespace group::delete_
namespace group::remove_member {
struct Success : NoValue {};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::unit_message<Success>("ze_rpc::ops::group::remove_member::Success");
}
}  // namespace group::remove_member
namespace secret::delete_ {
struct Success : NoValue {};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::unit_message<Success>("ze_rpc::ops::secret::delete::Success");
}
}  // namespace secret::delete_
namespace preview::stop {
struct Success : NoValue {};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::unit_message<Success>("ze_rpc::ops::preview::stop::Success");
}
}  // namespace preview::stop

namespace vm::reconfigure_network {
struct Success : NoValue {};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::empty_message<Success>("ze_rpc::ops::vm::reconfigure_network::Success");
}
}  // namespace vm::reconfigure_network
namespace vm::sysrq {
struct Success : NoValue {};
constexpr auto schema_of(codec::Tag<Success>) { return codec::empty_message<Success>("ze_rpc::ops::vm::sysrq::Success"); }
}  // namespace vm::sysrq

}  // namespace ze::rpc::ops
