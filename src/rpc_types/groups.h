// Private networks between machines (groups), their members, and the
// replies of the "group." operations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/schema.h"

namespace ze::rpc {

struct Group {
  codec::Uuid id{};
  std::string slug;  // the name every other group call takes; part of DNS names
  codec::Uuid owner_id{};
  std::int32_t vxlan_vni = 0;
  std::string ula_prefix;  // the group's IPv6 /64, CIDR notation
  friend bool operator==(const Group&, const Group&) = default;
};
constexpr auto schema_of(codec::Tag<Group>) {
  return codec::message<Group>("ze_rpc::Group",
                               codec::field<0>("id", &Group::id),
                               codec::field<1>("slug", &Group::slug),
                               codec::field<2>("owner_id", &Group::owner_id),
                               codec::field<3>("vxlan_vni", &Group::vxlan_vni),
                               codec::field<4>("ula_prefix", &Group::ula_prefix));
}

struct GroupMember {
  codec::Uuid group_id{};
  codec::Uuid vm_id{};
  std::string dns_name;  // the member's label in the platform's private zone
  std::string ula_addr;  // inside the group's prefix
  friend bool operator==(const GroupMember&, const GroupMember&) = default;
};
constexpr auto schema_of(codec::Tag<GroupMember>) {
  return codec::message<GroupMember>("ze_rpc::GroupMember",
                                     codec::field<0>("group_id", &GroupMember::group_id),
                                     codec::field<1>("vm_id", &GroupMember::vm_id),
                                     codec::field<2>("dns_name", &GroupMember::dns_name),
                                     codec::field<3>("ula_addr", &GroupMember::ula_addr));
}

namespace ops::group::create {
struct Success {
  Group group;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::group::create::Success", codec::field<0>("group", &Success::group));
}
}  // namespace ops::group::create

namespace ops::group::list {
struct Success {
  std::vector<Group> groups;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::group::list::Success", codec::field<0>("groups", &Success::groups));
}
}  // namespace ops::group::list

namespace ops::group::add_member {
// `attaches_on_next_start`: the machine runs without an interface for this
// group, so the overlay attaches at its next start.
struct Success {
  GroupMember member;
  bool attaches_on_next_start = false;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::group::add_member::Success",
                                 codec::field<0>("member", &Success::member),
                                 codec::defaulted<1>("attaches_on_next_start", &Success::attaches_on_next_start,
                                                     false));
}
}  // namespace ops::group::add_member

namespace ops::group::list_members {
struct Success {
  std::vector<GroupMember> members;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::group::list_members::Success",
                                 codec::field<0>("members", &Success::members));
}
}  // namespace ops::group::list_members

}  // namespace ze::rpc
