/*
 * Maps three core group structs to Python records. Each struct has a constant field table and a
 * description that ties the table to its docs, operations and class slot. The description is then
 * reached in two ways: by class id through build_class, which makes the Python class, and by C++
 * struct through record_class.
 */
#include "binding/records/record_types.h"

#include "binding/class_defs.h"
#include "binding/records/ids.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kGroupFields[] = {
    from<&core::groups::Group::id>("id", kStableIdDoc),
    from<&core::groups::Group::slug>("slug", "The name every other verb here takes."),
    from<&core::groups::Group::ula_prefix>("ula_prefix",
                              "The group's own IPv6 `/64`, in CIDR notation. Members get\n"
                              "addresses inside it and nothing outside routes there."),
};
// The struct named in record_ops must be the one the field table reads. RecordClass is not a
// template, so nothing in its type ties the two together.
constexpr RecordClass kGroupRecord{"A private network between machines.", kGroupFields,
                                   record_ops<core::groups::Group>(), &kGroupClass};

constexpr RecordField kGroupMemberFields[] = {
    from<&core::groups::Member::group_id>("group_id", "The group."),
    from<&core::groups::Member::machine_id>("machine_id", "The member machine."),
    from<&core::groups::Member::dns_name>("dns_name",
                                  "The DNS label this member resolves under inside the group:\n"
                                  "`<dns_name>.group.ze.internal`, the platform's private zone\n"
                                  "for group members."),
    from<&core::groups::Member::address>("address", "The address allocated to this member."),
};
constexpr RecordClass kGroupMemberRecord{"One machine's membership of a group.", kGroupMemberFields,
                                         record_ops<core::groups::Member>(), &kGroupMemberClass};

// The member field holds a whole core::groups::Member, the struct GroupMember describes, so the
// four membership fields are defined once and not copied into this table.
constexpr RecordField kAddedMemberFields[] = {
    from<&core::groups::AddedMember::member>("member", "The committed membership."),
    from<&core::groups::AddedMember::attaches_on_next_start>(
        "attaches_on_next_start",
        "The machine is running and booted without a network interface for\n"
        "this group, so the overlay attaches on its next start. Until then the\n"
        "membership is real and the interface is not: this is reported rather\n"
        "than left to be discovered as a peer that will not resolve."),
};
constexpr RecordClass kAddedMemberRecord{"The result of adding a member.", kAddedMemberFields,
                                         record_ops<core::groups::AddedMember>(), &kAddedMemberClass};

}  // namespace

// The description's address is a template argument, so it has to be a constant with static
// storage, as the namespace-scope ones above are.
template <>
PyObject* build_class<ClassId::Group>() {
  return record_type<&kGroupRecord>();
}
template <>
PyObject* build_class<ClassId::GroupMember>() {
  return record_type<&kGroupMemberRecord>();
}
template <>
PyObject* build_class<ClassId::AddedMember>() {
  return record_type<&kAddedMemberRecord>();
}

// Each returns a reference to a constant that lives as long as the program, so a caller may keep
// it.
const RecordClass& RecordTraits<core::groups::Group>::record_class() { return kGroupRecord; }
const RecordClass& RecordTraits<core::groups::Member>::record_class() { return kGroupMemberRecord; }
const RecordClass& RecordTraits<core::groups::AddedMember>::record_class() { return kAddedMemberRecord; }

}  // namespace ze::binding
