/*
 * Defines two Python views of command output: a collected result with decoded text, and a chunk
 * with raw bytes for output still arriving. Each has a constant record shared by type building and
 * struct lookup.
 */
#include "binding/records/record_types.h"

#include <cstdint>

#include "binding/class_defs.h"
#include "binding/records/record.h"

namespace ze::binding {
namespace {

using core::ExecOutput;
using core::guest::ExecChunk;

// Unwraps the core's exit code type so that Python gets a plain integer.
std::int32_t exit_status(core::ExitCode code) { return code.value; }

constexpr RecordField kExecResultFields[] = {
    from<&ExecOutput::exit_code, &exit_status>("exit_code", "The command's exit status; 0 is success."),
    from<&ExecOutput::stdout_text>("stdout", "Everything the command wrote to stdout, decoded as UTF-8\n"
                                             "with each invalid sequence replaced by U+FFFD."),
    from<&ExecOutput::stderr_text>("stderr", "Everything the command wrote to stderr, decoded the same way."),
};

constexpr RecordClass kExecResultRecord{"The collected output and exit status of a command.",
                                        kExecResultFields, record_ops<ExecOutput>(), &kExecResultClass};

// The streams stay bytes because a chunk can end inside a character: the two UTF-8 bytes of `é`
// may arrive in different chunks, so decoding each chunk alone could damage it. Callers should
// join or decode incrementally.
constexpr RecordField kExecChunkFields[] = {
    from<&ExecChunk::stdout_bytes>("stdout", "Bytes the command wrote to stdout since the last chunk."),
    from<&ExecChunk::stderr_bytes>("stderr", "Bytes the command wrote to stderr since the last chunk."),
    from<&ExecChunk::exit_code>("exit_code", "The exit status, on the last chunk only; None before it."),
};

constexpr RecordClass kExecChunkRecord{"A piece of a running command's output, as it arrived.",
                                       kExecChunkFields, record_ops<ExecChunk>(), &kExecChunkClass};

}  // namespace

template <>
PyObject* build_class<ClassId::ExecResult>() {
  return record_type<&kExecResultRecord>();
}
template <>
PyObject* build_class<ClassId::ExecChunk>() {
  return record_type<&kExecChunkRecord>();
}

// Keyed by the C++ struct, where build_class is keyed by class id; both must lead to the same
// record.
const RecordClass& RecordTraits<core::ExecOutput>::record_class() { return kExecResultRecord; }
const RecordClass& RecordTraits<core::guest::ExecChunk>::record_class() { return kExecChunkRecord; }

}  // namespace ze::binding
