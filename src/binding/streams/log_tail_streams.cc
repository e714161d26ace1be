/*
 * Turns a guest log tail into one of two Python async iterators, by text line or by raw chunk.
 * Both functions wrap the tail in a source and pair it with a class whose policy is end_quietly,
 * so a failed tail reaches Python as a plain end of iteration.
 */
#include "binding/streams/log_tail_streams.h"

#include "binding/class_defs.h"
#include "binding/streams/core_source.h"

namespace ze::binding {
namespace {

// For items already in the form Python gets; returning the by-value parameter moves it, so a large
// chunk is not copied.
template <class T>
T as_is(T value) {
  return value;
}

constexpr StreamClass<std::string> kTailLines{
    "MachineTailLogsStream",
    "A machine's log followed live, one line per item (without its line\n"
    "end). Ends quietly when the log stream does.",
    core::StreamErrors::end_quietly, &kMachineTailLogsStreamClass};
constexpr StreamClass<Bytes> kTailBytes{
    "MachineTailLogsBytesStream",
    "A machine's log followed live, as the raw chunks it was written in.\n"
    "Ends quietly when the log stream does.",
    core::StreamErrors::end_quietly, &kMachineTailLogsBytesStreamClass};

}  // namespace

ClassDef kMachineTailLogsStreamClass = stream_class_def<&kTailLines>();
ClassDef kMachineTailLogsBytesStreamClass = stream_class_def<&kTailBytes>();

NewStream<std::string> tail_lines_stream(std::shared_ptr<core::guest::LogTail> tail) {
  // LogLines takes over the caller's reference to the tail and becomes the source's core stream,
  // which makes each item a line instead of a chunk.
  auto lines = std::make_shared<core::guest::LogLines>(std::move(tail));
  return {&kTailLines, source_of<std::string, std::string>(std::move(lines), as_is<std::string>)};
}

NewStream<Bytes> tail_bytes_stream(std::shared_ptr<core::guest::LogTail> tail) {
  return {&kTailBytes, source_of<Bytes, Bytes>(std::move(tail), as_is<Bytes>)};
}

}  // namespace ze::binding
