/*
 * Defines the Python class over a byte stream's output; the header's extern declaration gives the
 * constant external linkage, so other code can name it.
 */
#include "binding/streams/byte_stream_output.h"

#include "binding/class_defs.h"

namespace ze::binding {

constexpr StreamClass<Bytes> kByteStreamOutput{
    "ByteStreamOutputStream", stream_doc<"ByteStream.output">(),
    core::StreamErrors::raise, &kByteStreamOutputStreamClass};
ClassDef kByteStreamOutputStreamClass = stream_class_def<&kByteStreamOutput>();

}  // namespace ze::binding
