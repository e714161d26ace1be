#include "binding/streams/byte_stream_output.h"

#include "binding/class_defs.h"

namespace ze::binding {

constexpr StreamClass<Bytes> kByteStreamOutput{
    "ByteStreamOutputStream",
    "The bytes a `ByteStream` receives, one `bytes` per read of at most\n"
    "16 KiB, as they arrived. Ends when the far end closes; raises if the\n"
    "connection broke.",
    core::StreamErrors::raise, &kByteStreamOutputStreamClass};
ClassDef kByteStreamOutputStreamClass = stream_class_def<&kByteStreamOutput>();

}  // namespace ze::binding
