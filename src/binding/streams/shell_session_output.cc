#include "binding/streams/shell_session_output.h"

#include "binding/class_defs.h"

namespace ze::binding {

constexpr StreamClass<Bytes> kShellSessionOutput{
    "ShellSessionOutputStream",
    "What the shell wrote to its terminal, one `bytes` per chunk as it\n"
    "arrived: chunks are not lines, and a prompt comes without a newline.\n"
    "Ends when the session ends.",
    core::StreamErrors::end_quietly, &kShellSessionOutputStreamClass};
ClassDef kShellSessionOutputStreamClass = stream_class_def<&kShellSessionOutput>();

}  // namespace ze::binding
