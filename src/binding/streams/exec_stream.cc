#include "binding/streams/exec_stream.h"

#include "binding/class_defs.h"
#include "binding/streams/core_source.h"

namespace ze::binding {
namespace {

ExecChunk chunk_record(core::guest::ExecChunk chunk) {
  return ExecChunk{std::move(chunk.stdout_bytes), std::move(chunk.stderr_bytes), chunk.exit_code};
}

// A run that ends without its exit code would look like one that ended
// well: that end is raised.
constexpr StreamClass<ExecChunk> kExecStream{
    "MachineExecStreamStream", stream_doc<"Machine.exec_stream">(),
    core::StreamErrors::raise, &kMachineExecStreamStreamClass};

}  // namespace

ClassDef kMachineExecStreamStreamClass = stream_class_def<&kExecStream>();

NewStream<ExecChunk> exec_chunk_stream(std::shared_ptr<core::guest::ExecStream> run) {
  return {&kExecStream, source_of<core::guest::ExecChunk, ExecChunk>(std::move(run), chunk_record)};
}

}  // namespace ze::binding
