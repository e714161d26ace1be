// The machine options a caller fills in, as the core and the wire take
// them: a create's options record, and the capture a log read names.
//
// Pure C++ (no interpreter); any thread.
#pragma once

#include <optional>
#include <string>

#include "binding/enums.h"
#include "binding/records/create_machine_options.h"
#include "rpc_types/machine.h"
#include "sdk_core/errors/ze_error.h"
#include "sdk_core/machines/create_options.h"
#include "support/result.h"

namespace ze::binding {

rpc::VmLogStream log_stream_to_wire(LogStream stream);

// The options record as the core's create options: the target first, then
// name, key, wait, region (the argument untrimmed, else ZE_REGION trimmed,
// else the default), environment, secrets, groups, then the core's own
// checks. `ze_region` is ZE_REGION as the caller's thread read it.
Result<core::machines::VmCreateOptions, core::ZeError> create_options_to_core(
    const CreateMachineOptions& options, const std::optional<std::string>& ze_region);

}  // namespace ze::binding
