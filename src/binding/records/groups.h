// Group, GroupMember, AddedMember: private networks between machines and
// their members.
#pragma once

#include <string>
#include <vector>

#include "binding/values.h"
#include "sdk_core/groups.h"

namespace ze::binding {

struct Group {
  std::string id;  // UUID text
  std::string slug;
  std::string ula_prefix;
};

struct GroupMember {
  std::string group_id;    // UUID text
  std::string machine_id;  // UUID text
  std::string dns_name;
  std::string address;
};

struct AddedMember {
  GroupMember member;
  bool attaches_on_next_start = false;
};

template <>
struct RecordTraits<Group> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<GroupMember> {
  static const RecordClass& record_class();
};
template <>
struct RecordTraits<AddedMember> {
  static const RecordClass& record_class();
};

// The core's values as records (lists in the order received). Pure; any
// thread.
Group group_from_core(core::groups::Group&& group);
std::vector<Group> groups_from_core(std::vector<core::groups::Group>&& groups);
GroupMember group_member_from_core(core::groups::Member&& member);
std::vector<GroupMember> group_members_from_core(std::vector<core::groups::Member>&& members);
AddedMember added_member_from_core(core::groups::AddedMember&& added);

}  // namespace ze::binding
