/*
 * Presents a shell session, held in rpc::SessionInfo, to Python as a ShellInfo record. The table
 * supplies the attributes, and the single kShellInfoRecord built on it serves both the class
 * builder and the traits lookup.
 */
#include "binding/records/record_types.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

// `attached` and `exited` are separate flags. A session stays listed after its process ends until
// it is reaped, so being listed does not mean the process is running.
constexpr RecordField kShellInfoFields[] = {
    from<&rpc::SessionInfo::id>("id", "Session number, as `Machine.attach_shell` takes it."),
    from<&rpc::SessionInfo::command>("command", "The argv the session was started with."),
    from<&rpc::SessionInfo::attached>("attached", "Whether a client is attached right now."),
    from<&rpc::SessionInfo::exited>("exited",
                              "Whether the process has exited; an exited session still lists until it\n"
                              "is reaped, so its output can be read one last time."),
};

constexpr RecordClass kShellInfoRecord{"One shell session running on a machine.", kShellInfoFields,
                                       record_ops<rpc::SessionInfo>(), &kShellInfoClass};

}  // namespace

template <>
PyObject* build_class<ClassId::ShellInfo>() {
  return record_type<&kShellInfoRecord>();
}

const RecordClass& RecordTraits<rpc::SessionInfo>::record_class() { return kShellInfoRecord; }

}  // namespace ze::binding
