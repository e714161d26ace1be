/*
 * Describes the machine creation options to Python, with one table row for each member of
 * CreateMachineOptions. The resulting record serves both build_class, which makes the Python type,
 * and RecordTraits, which finds the description from the C++ struct. The rows use field<> where
 * the tables for platform structs use from<>.
 */
#include "binding/records/create_machine_options.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

// The one record on a struct of the binding's own: these are options a
// caller fills in, not anything the platform sends, and the core takes
// them only after the checks of create_options_to_core (machine_options.h)
// have turned them into its own create options.
constexpr RecordField kCreateMachineOptionsFields[] = {
    field<&CreateMachineOptions::template_>("template",
        "Template reference to boot: a cached template name such as\n"
        "\"ze/base:latest\", or a flake reference pinned to a commit, such as\n"
        "\"github:owner/repo/<rev>#config\", built on first use."),
    field<&CreateMachineOptions::snapshot>("snapshot", "Snapshot id to restore into a new machine."),
    field<&CreateMachineOptions::name>("name", "Human-readable machine name. The platform generates one when absent."),
    field<&CreateMachineOptions::region>("region", "Region slug. When absent, ZE_REGION applies, then \"us-west-1\"."),
    field<&CreateMachineOptions::env>("env", "Plaintext environment variables for the template command."),
    field<&CreateMachineOptions::ipv4>("ipv4", "Whether to allocate a public IPv4 address."),
    field<&CreateMachineOptions::secret_env>("secret_env", "Stored secret name to guest environment-variable name."),
    field<&CreateMachineOptions::secret_files>("secret_files", "Stored secret name to guest file path."),
    field<&CreateMachineOptions::groups>("groups", "East-west groups joined during creation."),
    field<&CreateMachineOptions::idempotency_key>("idempotency_key",
        "Name this create, so a retry finds its machine instead of booting a\n"
        "second one. Scoped to the account; it names the parameters, not the call."),
    field<&CreateMachineOptions::ready_wait_ms>("ready_wait_ms",
        "How long to wait for the guest's own boot to finish, in milliseconds.\n"
        "Absent means five minutes; 0 skips the wait."),
};

// The rule on `template` and `snapshot` is only stated here as text; neither the table nor this
// record compares the two fields. A change to how the options combine therefore needs this
// docstring updated along with the checks.
constexpr RecordClass kCreateMachineOptionsRecord{
    "Options for creating a machine.\n\n"
    "Built with keyword arguments. Leaving both `template` and `snapshot`\n"
    "unset boots the platform base template; setting both is refused. There\n"
    "is no port-publishing option.",
    kCreateMachineOptionsFields, record_ops<CreateMachineOptions>(), &kCreateMachineOptionsClass};

}  // namespace

// Gives record_type the address of the constant record and returns its result unchanged, null
// included.
template <>
PyObject* build_class<ClassId::CreateMachineOptions>() {
  return record_type<&kCreateMachineOptionsRecord>();
}

// The reference stays valid for the whole run, since the record has static storage.
const RecordClass& RecordTraits<CreateMachineOptions>::record_class() { return kCreateMachineOptionsRecord; }

}  // namespace ze::binding
