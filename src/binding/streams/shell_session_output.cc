/*
 * Defines the Python class for a shell's terminal output, where a failed source ends the iteration
 * just as a finished one does.
 */
#include "binding/streams/shell_session_output.h"

#include "binding/class_defs.h"

namespace ze::binding {

constexpr StreamClass<Bytes> kShellSessionOutput{
    "ShellSessionOutputStream", stream_doc<"ShellSession.output">(),
    core::StreamErrors::end_quietly, &kShellSessionOutputStreamClass};
ClassDef kShellSessionOutputStreamClass = stream_class_def<&kShellSessionOutput>();

}  // namespace ze::binding
