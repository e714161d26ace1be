/*
 * Builds the Python async iterators that follow machine operations and status. Each function opens
 * a core stream from the client, wraps it with source_of and a converter, and pairs the source
 * with its class constant. An item then travels from the core's next() through the converter to
 * __anext__; a failure or the end skips the converter. What a failure means to Python is set by
 * the class constant, not by the function that opens the stream.
 */
#include "binding/streams/machine_streams.h"

#include <memory>

#include "binding/class_defs.h"
#include "binding/machine_convert.h"
#include "binding/streams/core_source.h"
#include "binding/streams/stream_class.h"
#include "sdk_core/machines/progress_streams.h"
#include "sdk_core/machines/status_watch.h"
#include "sdk_core/switch/switch_stream.h"

namespace ze::binding {
namespace {

// CoreSource calls this once for each frame it receives, moving the frame in, so its contents can
// be moved on into the record.
MachineProgress progress_record(core::machines::ProgressFrame frame) {
  return machine_progress_from_core(std::move(frame));
}

MachineStatusEvent status_record(rpc::subscribe::VmStatusEvent event) {
  return machine_status_event_from_core(event);
}

// The operation's own failures arrive as terminal frames; a failure of the
// stream itself would be a fault, and ends it loudly.
constexpr StreamClass<MachineProgress> kCreateStream{
    "MachinesCreateStreamStream", stream_doc<"Machines.create_stream">(),
    core::StreamErrors::raise, &kMachinesCreateStreamStreamClass};
constexpr StreamClass<MachineProgress> kStartStream{
    "MachineStartStreamingStream", stream_doc<"Machine.start_streaming">(),
    core::StreamErrors::raise, &kMachineStartStreamingStreamClass};
constexpr StreamClass<MachineProgress> kRestoreStream{
    "SnapshotsRestoreStreamingStream", stream_doc<"Snapshots.restore_streaming">(),
    core::StreamErrors::raise, &kSnapshotsRestoreStreamingStreamClass};
// Its items need no converter of their own: the core stream already yields SwitchProgress.
constexpr StreamClass<SwitchProgress> kSwitchStream{
    "MachineSwitchStreamStream", stream_doc<"Machine.switch_stream">(),
    core::StreamErrors::raise, &kMachineSwitchStreamStreamClass};
// Unlike the progress streams, a watch that fails ends as StopAsyncIteration, so its end alone
// does not tell Python that the connection held.
constexpr StreamClass<MachineStatusEvent> kWatchStream{
    "MachineWatchStream", stream_doc<"Machine.watch">(),
    core::StreamErrors::end_quietly, &kMachineWatchStreamClass};

}  // namespace

// Each constant and its definition refer to each other. The constant needs only the definition's
// address, so it can come first, and the definition then takes the finished constant as a template
// argument.
ClassDef kMachinesCreateStreamStreamClass = stream_class_def<&kCreateStream>();
ClassDef kMachineStartStreamingStreamClass = stream_class_def<&kStartStream>();
ClassDef kSnapshotsRestoreStreamingStreamClass = stream_class_def<&kRestoreStream>();
ClassDef kMachineWatchStreamClass = stream_class_def<&kWatchStream>();
ClassDef kMachineSwitchStreamStreamClass = stream_class_def<&kSwitchStream>();

NewStream<MachineProgress> create_stream(const core::ClientHandle& client, core::machines::VmCreateOptions options) {
  auto core_stream = core::machines::create_streaming(client, std::move(options));
  // Item is what the core yields and Record what Python is given: a ProgressFrame goes through
  // progress_record and comes out as a MachineProgress, while an empty optional ends the
  // iteration.
  return {&kCreateStream,
          source_of<core::machines::ProgressFrame, MachineProgress>(std::move(core_stream), progress_record)};
}

NewStream<MachineProgress> start_stream(const core::ClientHandle& client, uuid::Uuid id) {
  auto core_stream = core::machines::start_streaming(client, id);
  return {&kStartStream,
          source_of<core::machines::ProgressFrame, MachineProgress>(std::move(core_stream), progress_record)};
}

NewStream<MachineProgress> restore_stream(const core::ClientHandle& client, uuid::Uuid snapshot_id,
                                          std::optional<std::string> name) {
  // An absent name is handed to the core as an empty optional, not replaced by a default here.
  auto core_stream = core::machines::restore_streaming(client, snapshot_id, std::move(name));
  return {&kRestoreStream,
          source_of<core::machines::ProgressFrame, MachineProgress>(std::move(core_stream), progress_record)};
}

NewStream<MachineStatusEvent> watch_stream(const core::ClientHandle& client, uuid::Uuid id) {
  // Sole ownership is enough here: source_of has an overload that turns a unique_ptr into the
  // shared_ptr CoreSource keeps.
  auto core_stream = std::make_unique<core::machines::StatusWatch>(client, id);
  return {&kWatchStream,
          source_of<rpc::subscribe::VmStatusEvent, MachineStatusEvent>(std::move(core_stream), status_record)};
}

NewStream<SwitchProgress> switch_stream(const core::ClientHandle& client, core::switching::SwitchRequest request,
                                        core::GitEnv env) {
  // The request and environment are taken by value and moved on, so the caller need not keep its
  // own alive for the stream.
  auto core_stream = core::switching::switch_streaming(client, std::move(request), std::move(env));
  return {&kSwitchStream, source_of<SwitchProgress, SwitchProgress>(std::move(core_stream),
                                                                    [](SwitchProgress frame) { return frame; })};
}

}  // namespace ze::binding
