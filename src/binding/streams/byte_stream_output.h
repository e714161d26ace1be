// ByteStreamOutputStream: the chunks a byte stream's far end sent, as they
// arrived. A broken connection raises instead of ending, so truncated data
// never looks complete.
#pragma once

#include "binding/streams/stream_class.h"
#include "binding/values.h"

namespace ze::binding {

extern const StreamClass<Bytes> kByteStreamOutput;

}  // namespace ze::binding
