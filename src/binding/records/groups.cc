#include "binding/records/groups.h"

#include "binding/class_defs.h"
#include "binding/records/ids.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kGroupFields[] = {
    field<&Group::id>("id", kStableIdDoc),
    field<&Group::slug>("slug", "The name every other verb here takes."),
    field<&Group::ula_prefix>("ula_prefix",
                              "The group's own IPv6 `/64`, in CIDR notation. Members get\n"
                              "addresses inside it and nothing outside routes there."),
};
constexpr RecordClass kGroupRecord{"Group", "A private network between machines.", kGroupFields,
                                   record_ops<Group>(), &kGroupClass};

constexpr RecordField kGroupMemberFields[] = {
    field<&GroupMember::group_id>("group_id", "The group."),
    field<&GroupMember::machine_id>("machine_id", "The member machine."),
    field<&GroupMember::dns_name>("dns_name",
                                  "The DNS label this member resolves under inside the group:\n"
                                  "`<dns_name>.group.ze.internal`, the platform's private zone\n"
                                  "for group members."),
    field<&GroupMember::address>("address", "The address allocated to this member."),
};
constexpr RecordClass kGroupMemberRecord{"GroupMember", "One machine's membership of a group.", kGroupMemberFields,
                                         record_ops<GroupMember>(), &kGroupMemberClass};

constexpr RecordField kAddedMemberFields[] = {
    field<&AddedMember::member>("member", "The committed membership."),
    field<&AddedMember::attaches_on_next_start>(
        "attaches_on_next_start",
        "The machine is running and booted without a network interface for\n"
        "this group, so the overlay attaches on its next start. Until then the\n"
        "membership is real and the interface is not: this is reported rather\n"
        "than left to be discovered as a peer that will not resolve."),
};
constexpr RecordClass kAddedMemberRecord{"AddedMember", "The result of adding a member.", kAddedMemberFields,
                                         record_ops<AddedMember>(), &kAddedMemberClass};

}  // namespace

ClassDef kGroupClass = record_class_def<&kGroupRecord>();
ClassDef kGroupMemberClass = record_class_def<&kGroupMemberRecord>();
ClassDef kAddedMemberClass = record_class_def<&kAddedMemberRecord>();

const RecordClass& RecordTraits<Group>::record_class() { return kGroupRecord; }
const RecordClass& RecordTraits<GroupMember>::record_class() { return kGroupMemberRecord; }
const RecordClass& RecordTraits<AddedMember>::record_class() { return kAddedMemberRecord; }

Group group_from_core(core::groups::Group&& group) {
  return Group{group.id.hyphenated(), std::move(group.slug), std::move(group.ula_prefix)};
}

std::vector<Group> groups_from_core(std::vector<core::groups::Group>&& groups) {
  std::vector<Group> out;
  out.reserve(groups.size());
  for (auto& g : groups) out.push_back(group_from_core(std::move(g)));
  return out;
}

GroupMember group_member_from_core(core::groups::Member&& member) {
  return GroupMember{member.group_id.hyphenated(), member.machine_id.hyphenated(), std::move(member.dns_name),
                     std::move(member.address)};
}

std::vector<GroupMember> group_members_from_core(std::vector<core::groups::Member>&& members) {
  std::vector<GroupMember> out;
  out.reserve(members.size());
  for (auto& m : members) out.push_back(group_member_from_core(std::move(m)));
  return out;
}

AddedMember added_member_from_core(core::groups::AddedMember&& added) {
  return AddedMember{group_member_from_core(std::move(added.member)), added.attaches_on_next_start};
}

}  // namespace ze::binding
