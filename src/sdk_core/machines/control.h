// Acting on one machine by id: stop, restart, rename, delete, reload the
// in-guest daemons, send a SysRq key, read the retained logs. One unary
// call each; nothing here resolves names.
//
// Entry points start a call body on the runtime and return at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rpc_types/machine.h"
#include "rpc_types/ops/vm.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "support/uuid.h"

namespace ze::core::machines {

// Starts a stopped machine ("vm.start") and waits for the platform to
// report it running; its progress is not reported.
void start_machine(const ClientHandle& client, uuid::Uuid id, Completion<rpc::Vm> done);
// Restores a snapshot into a new machine ("vm.vcs.restore") without
// reporting its progress; the new machine's record. A cancel after the
// request went out still waits for its reply, so the machine it made comes
// back in `done`.
void restore_snapshot(const ClientHandle& client, uuid::Uuid snapshot_id, std::optional<std::string> name,
                      Completion<rpc::Vm> done);
void stop_machine(const ClientHandle& client, uuid::Uuid id, Completion<rpc::Vm> done);
void restart_machine(const ClientHandle& client, uuid::Uuid id, Completion<rpc::Vm> done);
// A rename drops the client's cached names of the machine.
void rename_machine(const ClientHandle& client, uuid::Uuid id, std::string name, Completion<rpc::Vm> done);
// A machine already gone fails with the platform's NotFound. Drops the
// client's cached names of the machine once the platform has answered.
void delete_machine(const ClientHandle& client, uuid::Uuid id, Completion<std::monostate> done);

// Only the flags that are true are sent.
struct ReloadFlags {
  bool guest = false;
  bool console = false;
  bool agent = false;
};
void reload_machine(const ClientHandle& client, uuid::Uuid id, ReloadFlags flags,
                    Completion<rpc::ops::vm::reload::Success> done);

// `letter` is one code point; one of 128 or above is refused (InvalidRequest)
// before anything is sent.
void sysrq_machine(const ClientHandle& client, uuid::Uuid id, char32_t letter, Completion<std::monostate> done);
// The refusal text for a code point that is not ASCII.
std::optional<std::string> sysrq_refusal(char32_t letter);

struct LogQuery {
  rpc::VmLogStream stream = rpc::VmLogStream::workload;
  std::uint32_t limit = 200;
  std::optional<std::int64_t> since;  // Unix epoch ms
};
void machine_logs(const ClientHandle& client, uuid::Uuid id, LogQuery query,
                  Completion<std::vector<rpc::LogEntry>> done);

}  // namespace ze::core::machines
