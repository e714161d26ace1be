#include "binding/streams/read_file_stream.h"

#include "binding/class_defs.h"
#include "binding/streams/core_source.h"

namespace ze::binding {
namespace {

// Its end means "the whole range": a read that failed raises instead.
constexpr StreamClass<Bytes> kReadFileStream{
    "MachineReadFileStreamStream", stream_doc<"Machine.read_file_stream">(),
    core::StreamErrors::raise, &kMachineReadFileStreamStreamClass};

}  // namespace

ClassDef kMachineReadFileStreamStreamClass = stream_class_def<&kReadFileStream>();

NewStream<Bytes> read_file_stream(std::shared_ptr<core::guest::ReadStream> read) {
  return {&kReadFileStream, source_of<core::guest::FileBytes, Bytes>(std::move(read), as_is<Bytes>)};
}

}  // namespace ze::binding
