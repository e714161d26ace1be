/*
 * Makes a guest log tail into a Python async iterator of raw chunks, with a failure shown as the
 * end.
 */
#include "binding/streams/tail_logs_bytes_stream.h"

#include "binding/class_defs.h"
#include "binding/streams/core_source.h"

namespace ze::binding {
namespace {

constexpr StreamClass<Bytes> kTailBytes{
    "MachineTailLogsBytesStream", stream_doc<"Machine.tail_logs_bytes">(),
    core::StreamErrors::end_quietly, &kMachineTailLogsBytesStreamClass};

}  // namespace

ClassDef kMachineTailLogsBytesStreamClass = stream_class_def<&kTailBytes>();

NewStream<Bytes> tail_bytes_stream(std::shared_ptr<core::guest::LogTail> tail) {
  // Item and Record are both Bytes, so as_is passes each chunk through with its boundaries kept.
  return {&kTailBytes, source_of<Bytes, Bytes>(std::move(tail), as_is<Bytes>)};
}

}  // namespace ze::binding
