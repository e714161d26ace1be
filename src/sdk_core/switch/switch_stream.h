// The entry points of a machine switch for the binding: the whole switch
// as one call, and the switch as a stream of progress frames that ends with
// one terminal frame carrying the system or the error.
//
// Thread contract: next() is called one at a time (the binding serialises
// the calls of one stream); completions run on a runtime thread. The
// objects may be dropped on any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "sdk_core/core_stream.h"
#include "sdk_core/errors/ze_error.h"
#include "sdk_core/switch/source_tree.h"
#include "sdk_core/switch/switch.h"
#include "support/uuid.h"

namespace ze::core::switching {

// An installable, or the refusal of a target that names no configuration
// (a ZeError of its own, not a folded SdkError).
using Installable = std::variant<std::string, ZeError>;

// The installable of a switch of machine `id` given no configuration: its
// own name, read with one "vm.get". With `installable` given (chosen from a
// configuration, with no lookup) only the client's transport is made
// ready, so that its failure is raised before any stream exists.
void prepare_switch(const ClientHandle& client, uuid::Uuid id, std::optional<std::string> installable,
                    Completion<Installable> done);

// prepare_switch, then the switch with its progress dropped; the result is
// the system's store path. A cancelled call, or the process's exit, cancels
// the switch wherever it is (lookup, upload, stream or back-off).
void switch_machine(const ClientHandle& client, uuid::Uuid id, std::optional<std::string> installable,
                    SwitchRequest request, GitEnv env, Completion<Installable> done);

// Dropping a switch stream cancels a switch still running.
struct SwitchRun;
using SwitchStream = CoreStream<SwitchProgress, SwitchRun>;

// Nothing runs before the first next(); the switch then runs as a task of
// its own, its events queued for the frames that follow.
std::unique_ptr<SwitchStream> switch_streaming(const ClientHandle& client, SwitchRequest request, GitEnv env);

}  // namespace ze::core::switching
