// Machine methods of guest commands and files: commands run over a direct
// connection to the machine's agent, files read and written through the
// platform, and the live log tails.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding/checks.h"
#include "binding/class_defs.h"
#include "binding/machine_options.h"
#include "binding/objects/machine_methods.h"
#include "binding/objects/object.h"
#include "binding/records/record_types.h"
#include "binding/streams/stream_class.h"
#include "sdk_core/guest/exec.h"
#include "sdk_core/guest/files.h"
#include "sdk_core/guest/logs.h"
#include "support/saturating.h"

namespace ze::binding {
namespace {

// A run that ends without its exit code would look like one that ended
// well: that end is raised.
constexpr StreamClass<core::guest::ExecChunk> kExecChunks{
    stream_doc<"Machine.exec_stream">(), core::StreamErrors::raise, &kMachineExecStreamStreamClass};
// Its end means "the whole range": a read that failed raises instead.
constexpr StreamClass<Bytes> kReadFileChunks{stream_doc<"Machine.read_file_stream">(), core::StreamErrors::raise,
                                             &kMachineReadFileStreamStreamClass};
// A log capture followed live ends quietly, as the tail does.
constexpr StreamClass<std::string> kTailLines{stream_doc<"Machine.tail_logs">(), core::StreamErrors::end_quietly,
                                              &kMachineTailLogsStreamClass};
// A separate class from the line tail, because the item type is part of StreamClass. Errors end
// this stream without raising, so a reader cannot tell a broken tail from a finished one.
constexpr StreamClass<Bytes> kTailBytes{stream_doc<"Machine.tail_logs_bytes">(), core::StreamErrors::end_quietly,
                                        &kMachineTailLogsBytesStreamClass};

}  // namespace

// Each specialization below pairs a class id with the StreamClass that points at the same class.
// The two must be changed together: a wrong pair would give a Python type the items and the error
// rule of another stream.
template <>
PyObject* build_class<ClassId::MachineExecStreamStream>() {
  return StreamEntries<&kExecChunks>::build();
}
template <>
PyObject* build_class<ClassId::MachineReadFileStreamStream>() {
  return StreamEntries<&kReadFileChunks>::build();
}
template <>
PyObject* build_class<ClassId::MachineTailLogsStream>() {
  return StreamEntries<&kTailLines>::build();
}
template <>
PyObject* build_class<ClassId::MachineTailLogsBytesStream>() {
  return StreamEntries<&kTailBytes>::build();
}

namespace machine_class::guest {
namespace {

// ---- commands: run over a direct connection to the machine's agent ----

Async<core::ExecOutput> run_command(const Self& self, core::guest::Command command,
                                    std::optional<std::string> working_dir, bool checked) {
  // The closure holds the shared state and not `self`, so the client and the id stay valid while
  // the call runs, even when the Python object goes away first. The other methods here follow the
  // same pattern.
  std::shared_ptr<MachineState> s = state_of(self);
  // `mutable` lets the body move its captures into the core call. That makes it good for one run
  // only: a second would pass on moved-from arguments.
  return [s, command = std::move(command), working_dir = std::move(working_dir), checked](auto done) mutable {
    core::guest::exec(s->client, s->id, std::move(command), std::move(working_dir), checked, std::move(done));
  };
}

// The argv reaches the core with no shell in between, so nothing splits or expands it: ["echo",
// "$HOME"] prints the text $HOME. Use `shell` where expansion is wanted.
Async<core::ExecOutput> exec(const Self& self, std::vector<std::string> command,
                             std::optional<std::string> working_dir) {
  return run_command(self, std::move(command), std::move(working_dir), false);
}
constexpr auto kExec = method<&exec>(
    kMachineClass, "exec",
    "Run a command to completion and collect its output.\n\n"
    "`command` is the argv (a list of str, the program first), run as given.\n"
    "The output is also written to this process's stdout and stderr as it\n"
    "arrives. A non-zero exit is the result's `exit_code`, not an error.",
    arg("command"), arg("working_dir"));

// Differs from `exec` only in the flag. The flag travels with the core call, so a failing exit
// status comes back through `done` as an error and no code here has to look at the output.
Async<core::ExecOutput> exec_checked(const Self& self, std::vector<std::string> command,
                                     std::optional<std::string> working_dir) {
  return run_command(self, std::move(command), std::move(working_dir), true);
}
constexpr auto kExecChecked = method<&exec_checked>(
    kMachineClass, "exec_checked",
    "Run a command and raise when it exits non-zero.\n\n"
    "As `exec`; an exit status other than 0 raises `CommandFailed`.",
    arg("command"), arg("working_dir"));

// Once bash_command has built the argv, this is the same path as `exec`. The script stays a single
// argument, so pipes, quotes and variables in it are read by bash in the guest and not by this
// process.
Async<core::ExecOutput> shell(const Self& self, std::string script, std::optional<std::string> working_dir) {
  return run_command(self, core::guest::bash_command(std::move(script)), std::move(working_dir), false);
}
constexpr auto kShell = method<&shell>(
    kMachineClass, "shell",
    "Run a shell script to completion and collect its output.\n\n"
    "Runs [\"bash\", \"-c\", script]; otherwise as `exec`.",
    arg("script"), arg("working_dir"));

// Goes to bash_checked instead of run_command with the flag set, so the core receives the script
// itself and not a finished argv. A change to run_command therefore does not reach this method.
Async<core::ExecOutput> shell_checked(const Self& self, std::string script,
                                      std::optional<std::string> working_dir) {
  std::shared_ptr<MachineState> s = state_of(self);
  return [s, script = std::move(script), working_dir = std::move(working_dir)](auto done) mutable {
    core::guest::bash_checked(s->client, s->id, std::move(script), std::move(working_dir), std::move(done));
  };
}
constexpr auto kShellChecked = method<&shell_checked>(
    kMachineClass, "shell_checked",
    "Run a Bash script and raise when it exits non-zero.\n\n"
    "Runs [\"bash\", \"-c\", script]; otherwise as `exec_checked`.",
    arg("script"), arg("working_dir"));

Async<NewStream<core::guest::ExecChunk>> exec_stream(const Self& self, std::vector<std::string> command,
                                                     std::optional<std::string> working_dir) {
  std::shared_ptr<MachineState> s = state_of(self);
  using Run = std::unique_ptr<core::guest::ExecStream>;
  // Works in two steps: the first lambda starts the run, the second wraps the ExecStream that came
  // of it. The second takes a ready stream, so a run that could not start fails the awaited call
  // and no stream object is made.
  return Async<NewStream<core::guest::ExecChunk>>(
      [s, command = std::move(command), working_dir = std::move(working_dir)](auto done) mutable {
        core::guest::exec_stream(s->client, s->id, std::move(command), std::move(working_dir), std::move(done));
      },
      [](Run run) -> Result<NewStream<core::guest::ExecChunk>, core::ZeError> {
        // The unique_ptr is moved into the new stream, which becomes the sole owner of the run.
        return new_stream(kExecChunks, std::move(run));
      });
}
constexpr auto kExecStream = method<&exec_stream>(
    kMachineClass, "exec_stream",
    "Run a command, streaming its output as it is produced.\n\n"
    "Resolves once the run has started, to a stream of `ExecChunk` items;\n"
    "the last one carries the exit code. Nothing is written to this\n"
    "process's stdout or stderr. A run that ends without an exit code\n"
    "raises from the iteration.",
    arg("command"), arg("working_dir"));

// Success means only that the command was started. The pid is all that comes back, so a later exit
// status does not show up here; use `exec` or `exec_stream` when the exit code matters.
Async<std::uint32_t> spawn(const Self& self, std::vector<std::string> command, std::optional<std::string> working_dir) {
  std::shared_ptr<MachineState> s = state_of(self);
  return [s, command = std::move(command), working_dir = std::move(working_dir)](auto done) mutable {
    core::guest::spawn(s->client, s->id, std::move(command), std::move(working_dir), std::move(done));
  };
}
constexpr auto kSpawn = method<&spawn>(
    kMachineClass, "spawn",
    "Start a command and return its guest pid, without waiting.\n\n"
    "The platform starts it; it works while the machine's agent cannot be\n"
    "reached directly. Its output is not collected.",
    arg("command"), arg("working_dir"));

// ---- files: through the platform ----

Async<std::string> read_file(const Self& self, std::string path) {
  // The core call hands back finished text, so there is no fallback to raw bytes for a file that
  // fails to decode. Binary files belong to `read_all_bytes` or `read_bytes`.
  std::shared_ptr<MachineState> s = state_of(self);
  return [s, path = std::move(path)](auto done) mutable {
    core::guest::read_to_string(s->client, s->id, std::move(path), std::move(done));
  };
}
constexpr auto kReadFile = method<&read_file>(
    kMachineClass, "read_file",
    "Read a guest file as text.\n\n"
    "The whole file, decoded as strict UTF-8; a file that is not valid\n"
    "UTF-8 raises `InvalidArgument`.",
    arg("path"));

Async<std::int64_t> write_file(const Self& self, std::string path, std::string contents) {
  std::shared_ptr<MachineState> s = state_of(self);
  // The core counts bytes as an unsigned 64-bit number while this method returns a signed one.
  // Clamping keeps a huge count from wrapping: 2^63 becomes 2^63 - 1 and not a negative number. A
  // count such as 12 passes through as it is.
  return Async<std::int64_t>(
      [s, path = std::move(path), contents = std::move(contents)](auto done) mutable {
        core::guest::write_string(s->client, s->id, std::move(path), std::move(contents), std::move(done));
      },
      [](std::uint64_t written) -> Result<std::int64_t, core::ZeError> { return clamp_to_i64(written); })
      .handed_over();
}
constexpr auto kWriteFile = method<&write_file>(
    kMachineClass, "write_file",
    "Create or truncate a guest file and write text to it.\n\n"
    "Writes the UTF-8 bytes of `contents`; returns the bytes written.",
    arg("path"), arg("contents"));

Async<std::vector<core::guest::RemoteDirEntry>> list_dir(const Self& self, std::string path) {
  std::shared_ptr<MachineState> s = state_of(self);
  return [s, path = std::move(path)](auto done) mutable {
    core::guest::read_dir(s->client, s->id, std::move(path), std::move(done));
  };
}
constexpr auto kListDir = method<&list_dir>(
    kMachineClass, "list_dir",
    "List a guest directory's direct children.\n\n"
    "One `DirEntry` per child, in the platform's order.",
    arg("path"));

Async<Bytes> read_bytes(const Self& self, std::string path, std::optional<std::uint64_t> offset,
                        std::optional<std::uint64_t> length) {
  std::shared_ptr<MachineState> s = state_of(self);
  // Covers an explicit None, which the default in the method row does not replace; both end up at
  // byte 0. `length` stays optional, because None (to the end) and 0 (no bytes) mean different
  // things. For example, offset None with length 4 asks for bytes 0 to 3, and offset 10 with
  // length None asks for everything from byte 10 on.
  const std::uint64_t from = offset.value_or(0);
  return [s, path = std::move(path), from, length](auto done) mutable {
    core::guest::read_bytes(s->client, s->id, std::move(path), from, length, std::move(done));
  };
}
constexpr auto kReadBytes = method<&read_bytes>(
    kMachineClass, "read_bytes",
    "Read a byte range of a guest file.\n\n"
    "`length` bytes from `offset`, or to the end of the file when `length`\n"
    "is None; an offset past the end gives empty bytes.",
    arg("path"), arg("offset", 0), arg("length"));

// The result is one buffer holding the entire file, so memory use grows with the file's size.
// `read_file_stream` reads the same content piece by piece.
Async<Bytes> read_all_bytes(const Self& self, std::string path) {
  std::shared_ptr<MachineState> s = state_of(self);
  return [s, path = std::move(path)](auto done) mutable {
    core::guest::read_all(s->client, s->id, std::move(path), std::move(done));
  };
}
constexpr auto kReadAllBytes =
    method<&read_all_bytes>(kMachineClass, "read_all_bytes", "Read a whole guest file as bytes.", arg("path"));

Async<std::int64_t> write_all_bytes(const Self& self, std::string path, Bytes contents,
                                    std::optional<std::uint32_t> mode) {
  std::shared_ptr<MachineState> s = state_of(self);
  // `mode` is passed on still optional, so the default is not chosen here and an explicit 0 stays
  // distinct from None. The value is the plain number of the permission bits: Python's 0o755
  // arrives as 493. The byte count is clamped as in `write_file`.
  return Async<std::int64_t>(
      [s, path = std::move(path), contents = std::move(contents), mode](auto done) mutable {
        core::guest::write_with_mode(s->client, s->id, std::move(path), std::move(contents), mode, std::move(done));
      },
      [](std::uint64_t written) -> Result<std::int64_t, core::ZeError> { return clamp_to_i64(written); })
      .handed_over();
}
constexpr auto kWriteAllBytes = method<&write_all_bytes>(
    kMachineClass, "write_all_bytes",
    "Create or truncate a guest file and write bytes to it.\n\n"
    "`mode` gives the POSIX permission bits (None: the platform's default,\n"
    "not executable). Only the chunks the guest does not already hold are\n"
    "sent. Returns the bytes written.",
    arg("path"), arg("contents"), arg("mode"));

Async<NewStream<Bytes>> read_file_stream_method(const Self& self, std::string path, std::optional<std::uint64_t> offset,
                                                std::optional<std::uint64_t> length) {
  std::shared_ptr<MachineState> s = state_of(self);
  // Same rule as in `read_bytes`; keep the two alike, so that a streamed range and a buffered one
  // start at the same byte.
  const std::uint64_t from = offset.value_or(0);
  using Read = std::unique_ptr<core::guest::ReadStream>;
  // The first lambda opens the read and the second gives the open ReadStream its Python stream
  // class. Failures after that point surface through the raise rule of kReadFileChunks, so a
  // partly read file cannot pass for a whole one.
  return Async<NewStream<Bytes>>(
      [s, path = std::move(path), from, length](auto done) mutable {
        core::guest::read_stream(s->client, s->id, std::move(path), from, length, std::move(done));
      },
      [](Read read) -> Result<NewStream<Bytes>, core::ZeError> { return new_stream(kReadFileChunks, std::move(read)); });
}
constexpr auto kReadFileStream = method<&read_file_stream_method>(
    kMachineClass, "read_file_stream",
    "Read a guest file as a stream of byte chunks.\n\n"
    "Resolves once the read has started; the chunks' boundaries carry no\n"
    "meaning. A read that fails (a missing path included) raises from the\n"
    "iteration instead of ending it.",
    arg("path"), arg("offset", 0), arg("length"));

// ---- live logs: through the platform; both tails end quietly ----

using Tail = std::unique_ptr<core::guest::LogTail>;

// log_lines takes over the tail and cuts it into text lines, so the resulting stream owns
// everything it reads from.
NewStream<std::string> tail_lines(Tail tail) { return new_stream(kTailLines, core::guest::log_lines(std::move(tail))); }
// Skips the line step: the tail itself becomes the stream, and its chunks need not begin or end at
// a line.
NewStream<Bytes> tail_bytes(Tail tail) { return new_stream(kTailBytes, std::move(tail)); }

// Shared body of both log tails. T is the item type and Wrap the function that turns an open tail
// into a stream of T. Both are fixed at compile time, so pairing a T with the wrong Wrap does not
// compile.
template <class T, NewStream<T> (*Wrap)(Tail)>
Async<NewStream<T>> tail(const Self& self, std::optional<LogStream> stream) {
  std::shared_ptr<MachineState> s = state_of(self);
  // The default and the wire value are settled before the call starts, in one place for both
  // tails. `logs` picks the same default on its own, so a change here has to be made there too.
  const rpc::VmLogStream wire = log_stream_to_wire(stream.value_or(LogStream::workload));
  // Nothing is moved out of these captures, which is why the first lambda needs no `mutable`,
  // unlike those that carry a path or a command.
  return Async<NewStream<T>>(
      [s, wire](auto done) { core::guest::tail_logs(s->client, s->id, wire, std::move(done)); },
      [](Tail t) -> Result<NewStream<T>, core::ZeError> { return Wrap(std::move(t)); });
}

Async<NewStream<std::string>> tail_logs(const Self& self, std::optional<LogStream> stream) {
  return tail<std::string, tail_lines>(self, stream);
}
constexpr auto kTailLogs = method<&tail_logs>(
    kMachineClass, "tail_logs",
    "Follow the machine's logs as they are written, one line per item.\n\n"
    "`stream` defaults to the workload capture. Lines lose their line end;\n"
    "invalid UTF-8 becomes U+FFFD. The iteration ends quietly when the\n"
    "log stream does.",
    arg("stream"));

Async<NewStream<Bytes>> tail_logs_bytes(const Self& self, std::optional<LogStream> stream) {
  return tail<Bytes, tail_bytes>(self, stream);
}
constexpr auto kTailLogsBytes = method<&tail_logs_bytes>(
    kMachineClass, "tail_logs_bytes",
    "Follow the machine's logs as raw bytes, exactly as they were written.\n\n"
    "`stream` defaults to the workload capture. The iteration ends quietly\n"
    "when the log stream does.",
    arg("stream"));

}  // namespace

// The method table for this group. A constant defined above but left out of this list still
// compiles, yet its method does not appear on the Python class. The rows have to outlive the type
// built from them, because CPython keeps pointers to PyMethodDef entries instead of copying them.
std::span<const PyMethodDef> rows() {
  return method_rows<kExec, kExecChecked, kShell, kShellChecked, kExecStream, kSpawn, kReadFile, kWriteFile, kListDir,
                     kReadBytes, kReadAllBytes, kWriteAllBytes, kReadFileStream, kTailLogs, kTailLogsBytes>();
}

}  // namespace machine_class::guest
}  // namespace ze::binding
