#include "binding/records/group_changes.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kGroupChangesFields[] = {
    field<&GroupChanges::added>("added", "Slugs this call joined the machine to, sorted."),
    field<&GroupChanges::removed>("removed", "Slugs this call removed the machine from, sorted."),
};

constexpr RecordClass kGroupChangesRecord{"GroupChanges", "What an `apply_groups` reconcile actually changed.", kGroupChangesFields,
                                    record_ops<GroupChanges>(), &kGroupChangesClass};

}  // namespace

ClassDef kGroupChangesClass = record_class_def<&kGroupChangesRecord>();

const RecordClass& RecordTraits<GroupChanges>::record_class() { return kGroupChangesRecord; }

}  // namespace ze::binding
