// Private networks between machines (groups) and their members.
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

}  // namespace ze::rpc
