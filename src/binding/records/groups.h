// Group, GroupMember, AddedMember: private networks between machines and
// their members, as Python sees the core's core::groups records.
#pragma once

#include "binding/values.h"
#include "sdk_core/account/groups.h"

namespace ze::binding {

template <>
struct RecordTraits<core::groups::Group> {
  static const RecordClass& record_class();
};

template <>
struct RecordTraits<core::groups::Member> {
  static const RecordClass& record_class();
};

template <>
struct RecordTraits<core::groups::AddedMember> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
