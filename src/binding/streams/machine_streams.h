// The five stream classes of machines: the create stream, the start and
// restore progress streams, the status watch and the switch stream. Each is one StreamClass
// declaration over a source that reads the core's stream and converts its
// items into records.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>

#include "binding/py_error.h"
#include "binding/records/machine_progress.h"
#include "binding/records/machine_status_event.h"
#include "binding/records/switch_progress.h"
#include "binding/streams/stream_class.h"
#include "sdk_core/client.h"
#include "sdk_core/machines/create_options.h"
#include "sdk_core/source_tree.h"
#include "sdk_core/switch/switch.h"
#include "support/uuid.h"

namespace ze::binding {

// Each makes the stream's source, to become its object on the loop's
// thread. Any thread. A create or a watch sends nothing before its first
// __anext__; a start or a restore runs its task from now on.
NewStream<MachineProgress> create_stream(const core::ClientHandle& client, core::machines::VmCreateOptions options);
NewStream<MachineProgress> start_stream(const core::ClientHandle& client, uuid::Uuid id);
NewStream<MachineProgress> restore_stream(const core::ClientHandle& client, uuid::Uuid snapshot_id,
                                          std::optional<std::string> name);
NewStream<MachineStatusEvent> watch_stream(const core::ClientHandle& client, uuid::Uuid id);
// A switch sends nothing before its first __anext__; dropping the stream
// cancels it.
NewStream<SwitchProgress> switch_stream(const core::ClientHandle& client, core::switching::SwitchRequest request,
                                        core::GitEnv env);

}  // namespace ze::binding
