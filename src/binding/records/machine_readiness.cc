#include "binding/records/machine_readiness.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kMachineReadinessFields[] = {
    field<&MachineReadiness::state>("state", "Which of the three outcomes happened. Branch on this."),
    field<&MachineReadiness::ready_at>("ready_at", "When the server observed the guest ready (RFC 3339)."),
    field<&MachineReadiness::waited_ms>("waited_ms", "How long the wait ran before giving up."),
    field<&MachineReadiness::detail>("detail",
                                     "The last thing the platform observed about the guest, verbatim, for\n"
                                     "humans. Only with `NOT_READY`, and not always then."),
};

constexpr RecordClass kMachineReadinessRecord{"How a create's readiness wait ended.\n\nEach optional field belongs to one state and is absent otherwise, so\n`state` is read first.", kMachineReadinessFields,
                                    record_ops<MachineReadiness>(), &kMachineReadinessClass};

}  // namespace

template <>
PyObject* build_class<ClassId::MachineReadiness>() {
  return record_type<&kMachineReadinessRecord>();
}

const RecordClass& RecordTraits<MachineReadiness>::record_class() { return kMachineReadinessRecord; }

}  // namespace ze::binding
