// What the machine operations of the core hand back, as the binding's
// record values, and the create options as the core takes them.
//
// Pure C++ (no interpreter): the conversions run on the runtime thread
// that finishes a call. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "binding/records/create_machine_options.h"
#include "binding/records/group_changes.h"
#include "binding/records/local_endpoint.h"
#include "binding/records/log_entry.h"
#include "binding/records/machine_info.h"
#include "binding/records/machine_metrics.h"
#include "binding/records/machine_progress.h"
#include "binding/records/machine_readiness.h"
#include "binding/records/machine_usage.h"
#include "binding/records/reloaded_daemons.h"
#include "rpc_types/machine.h"
#include "rpc_types/ops/vm.h"
#include "rpc_types/vcs.h"
#include "sdk_core/errors/ze_error.h"
#include "sdk_core/machines/branch.h"
#include "sdk_core/machines/create_options.h"
#include "sdk_core/machines/progress_streams.h"
#include "sdk_core/machines/telemetry.h"

namespace ze::binding {

MachineReadiness machine_readiness_from_core(const rpc::Readiness& readiness);
MachineProgress machine_progress_from_core(core::machines::ProgressFrame frame);

rpc::VmLogStream log_stream_to_wire(LogStream stream);

// The options record as the core's create options: the target first, then
// name, key, wait, region (the argument untrimmed, else ZE_REGION trimmed,
// else the default), environment, secrets, groups, then the core's own
// checks. `ze_region` is ZE_REGION as the caller's thread read it.
Result<core::machines::VmCreateOptions, core::ZeError> create_options_to_core(
    const CreateMachineOptions& options, const std::optional<std::string>& ze_region);

}  // namespace ze::binding
