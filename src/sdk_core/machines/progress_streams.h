// The progress streams of a machine start, a snapshot restore and a
// create: each hands out progress frames and ends with exactly one
// terminal frame that carries the machine or the error; a failure of the
// operation is that frame, never an error of the stream. Frames wait for
// their reader without a bound: the operation never waits for the reader,
// and a reader that falls behind still gets every frame and the outcome.
//
// Start and restore run as detached tasks that outlive their stream: a
// dropped stream does not abandon the machine. A create stream starts its
// create on the first next() and cancels it when the stream is dropped.
//
// Thread contract: next() is called one at a time (the binding serialises
// the calls of one stream); its completion runs on a runtime thread. The
// objects may be dropped on any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "rpc_types/machine.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "sdk_core/core_stream.h"
#include "sdk_core/errors/sdk_error.h"
#include "sdk_core/machines/create_options.h"
#include "sdk_core/machines/progress_records.h"
#include "support/uuid.h"

namespace ze::core::machines {

// One frame of a progress stream, the core form of MachineProgress.
struct ProgressFrame {
  ProgressUpdate update;
  bool finished = false;
  std::optional<rpc::Vm> machine;
  std::optional<std::string> error;  // "{text} [{Code}]"
  std::optional<bool> deduplicated;
  std::optional<rpc::Readiness> readiness;
};

// Start and restore terminals: "Finished" with the machine, or "Failed"
// with the error (and, for a machine that exists, its id).
ProgressFrame finished_frame(rpc::Vm vm);
ProgressFrame failed_frame(const SdkError& error, std::optional<uuid::Uuid> machine_id = std::nullopt);

struct ProgressTask;
using ProgressStream = CoreStream<ProgressFrame, ProgressTask>;

// "vm.start" of machine `id`, reported frame by frame.
std::unique_ptr<ProgressStream> start_streaming(const ClientHandle& client, uuid::Uuid id);
// "vm.vcs.restore" of `snapshot_id`; the success frame carries the new
// machine's record as "vm.get" returns it after the restore.
std::unique_ptr<ProgressStream> restore_streaming(const ClientHandle& client, uuid::Uuid snapshot_id,
                                                  std::optional<std::string> name);

// Dropping a create stream cancels a create still running.
struct CreateRun;
using CreateStream = CoreStream<ProgressFrame, CreateRun>;

// Nothing is sent before the first next().
std::unique_ptr<CreateStream> create_streaming(const ClientHandle& client, VmCreateOptions options);

}  // namespace ze::core::machines
