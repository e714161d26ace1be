#include "binding/records/shell_info.h"

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

constexpr RecordField kShellInfoFields[] = {
    field<&ShellInfo::id>("id", "Session number, as `Machine.attach_shell` takes it."),
    field<&ShellInfo::command>("command", "The argv the session was started with."),
    field<&ShellInfo::attached>("attached", "Whether a client is attached right now."),
    field<&ShellInfo::exited>("exited",
                              "Whether the process has exited; an exited session still lists until it\n"
                              "is reaped, so its output can be read one last time."),
};

constexpr RecordClass kShellInfoRecord{"ShellInfo", "One shell session running on a machine.", kShellInfoFields,
                                       record_ops<ShellInfo>(), &kShellInfoClass};

}  // namespace

ClassDef kShellInfoClass = record_class_def<&kShellInfoRecord>();

const RecordClass& RecordTraits<ShellInfo>::record_class() { return kShellInfoRecord; }

std::vector<ShellInfo> shell_infos_from_core(std::vector<rpc::SessionInfo> sessions) {
  std::vector<ShellInfo> out;
  out.reserve(sessions.size());
  for (auto& s : sessions) out.push_back(ShellInfo{s.id, std::move(s.command), s.attached, s.exited});
  return out;
}

}  // namespace ze::binding
