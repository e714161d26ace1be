/*
 * Describes core::machines::GroupChanges to Python as a record of two slug lists. The field table
 * feeds one record description, which build_class turns into the Python class and record_class
 * returns to code that knows only the C++ struct.
 */
#include "binding/records/record_types.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kGroupChangesFields[] = {
    from<&core::machines::GroupChanges::added>("added", "Slugs this call joined the machine to, sorted."),
    from<&core::machines::GroupChanges::removed>("removed", "Slugs this call removed the machine from, sorted."),
};

constexpr RecordClass kGroupChangesRecord{"What an `apply_groups` reconcile actually changed.", kGroupChangesFields,
                                    record_ops<core::machines::GroupChanges>(), &kGroupChangesClass};

}  // namespace

template <>
PyObject* build_class<ClassId::GroupChanges>() {
  return record_type<&kGroupChangesRecord>();
}

const RecordClass& RecordTraits<core::machines::GroupChanges>::record_class() { return kGroupChangesRecord; }

}  // namespace ze::binding
