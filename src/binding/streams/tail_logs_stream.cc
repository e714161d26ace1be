/*
 * Makes a guest log tail into a Python async iterator of text lines, with a failure shown as the
 * end.
 */
#include "binding/streams/tail_logs_stream.h"

#include "binding/class_defs.h"
#include "binding/streams/core_source.h"

namespace ze::binding {
namespace {

constexpr StreamClass<std::string> kTailLines{
    "MachineTailLogsStream", stream_doc<"Machine.tail_logs">(),
    core::StreamErrors::end_quietly, &kMachineTailLogsStreamClass};

}  // namespace

ClassDef kMachineTailLogsStreamClass = stream_class_def<&kTailLines>();

NewStream<std::string> tail_lines_stream(std::shared_ptr<core::guest::LogTail> tail) {
  // The source reads from LogLines, which holds the tail, so the tail must not be passed to
  // source_of directly here.
  auto lines = std::make_shared<core::guest::LogLines>(std::move(tail));
  return {&kTailLines, source_of<std::string, std::string>(std::move(lines), as_is<std::string>)};
}

}  // namespace ze::binding
