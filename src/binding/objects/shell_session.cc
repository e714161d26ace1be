// ShellSession's methods: its number and exit code, its output handed out
// once, input and resizes, and the close protocol, whose release asks the
// agent to end the session after the input already accepted.
#include "binding/objects/shell_session.h"

#include <optional>
#include <string>

#include "binding/class_defs.h"
#include "binding/objects/object.h"
#include "binding/streams/stream_class.h"

namespace ze::binding {
namespace {

// Ends with the session.
constexpr StreamClass<Bytes> kShellSessionOutput{stream_doc<"ShellSession.output">(), core::StreamErrors::end_quietly,
                                                 &kShellSessionOutputStreamClass};

}  // namespace

// Sits between two unnamed namespace blocks because an explicit specialization must be declared in
// a namespace that encloses its template. It builds from kShellSessionOutput, the same descriptor
// output() gives to new_stream_object, so the Python type and its instances agree.
template <>
PyObject* build_class<ClassId::ShellSessionOutputStream>() {
  return StreamEntries<&kShellSessionOutput>::build();
}

namespace {
namespace shell_session_class {

using core::guest::ShellSession;
using Self = ResourceValue<ShellSession>;
using Sent = core::guest::ShellResult<std::monostate>;

std::int64_t id(const Self& self) { return core::guest::shell_session_id(*self.state()); }
constexpr auto kId = method<&id>(kShellSessionClass, "id",
                                 "The session number, as `Machine.attach_shell` takes it.");

// Tests whether a code is present, not its value: an exit status of 0 comes back as 0, and None is
// left for a shell whose status is not known yet.
std::optional<std::int64_t> exit_code(const Self& self) {
  auto code = core::guest::shell_exit_code(*self.state());
  if (!code) return std::nullopt;
  return *code;
}
constexpr auto kExitCode = method<&exit_code>(
    kShellSessionClass, "exit_code",
    "The shell's exit status, or None while none has been seen. Never\n"
    "waits: read it after the output stream has ended.");

// Runs synchronously: the conflict is raised by the call itself, not by a later await. Taking and
// testing are one core call, so there is no separate check that a second caller could slip past; a
// null source means the output went to an earlier call.
PyResult<PyObject*> output(const Self& self) {
  auto source = core::guest::shell_take_output(self.state());
  if (!source) {
    return fail(ze_error_to_py(
        core::ZeError{core::ZeErrorKind::conflict, "this shell session's output is already being read"}));
  }
  // The stream object receives the source by move; nothing is kept here to hand out again.
  return new_stream_object(kShellSessionOutput, std::move(source));
}
constexpr auto kOutput = method<&output>(
    kShellSessionClass, "output",
    "The terminal's output, as a `ShellSessionOutputStream`. Handed out\n"
    "once: a second call raises `Conflict`.");

// Common path of write and write_text. The first closure starts the write and the second turns
// core's shell result into the caller's error through from_shell. Holding the shared_ptr keeps the
// session alive until the closure is gone, even if the Python object is released first.
Async<std::monostate> sent(std::shared_ptr<ShellSession> session, Bytes data) {
  return Async<std::monostate>(
      [session, data = std::move(data)](auto done) mutable {
        // Moves the bytes out of the closure, which is why it is mutable. It can deliver them for
        // one start only; a second run would find data already moved from.
        core::guest::shell_write(session, std::move(data), std::move(done));
      },
      [](Sent outcome) { return from_shell(std::move(outcome)); })
      .handed_over();
}

Async<std::monostate> write(const Self& self, Bytes data) { return sent(self.state(), std::move(data)); }
constexpr auto kWrite = method<&write>(
    kShellSessionClass, "write",
    "Send bytes to the shell's input.\n\n"
    "`data` goes as one frame; resolves once it is queued. Raises\n"
    "`Conflict` once the session has ended.",
    arg("data"));

// Copies the string byte for byte, with no conversion and no added newline: "ls\n" becomes the
// three bytes 6c 73 0a. Embedded zero bytes survive, since the range comes from the string's
// length. Empty text still goes through sent(), as an empty Bytes.
Async<std::monostate> write_text(const Self& self, std::string text) {
  return sent(self.state(), Bytes(text.begin(), text.end()));
}
constexpr auto kWriteText = method<&write_text>(
    kShellSessionClass, "write_text",
    "Send text to the shell's input, as UTF-8.\n\n"
    "Nothing is appended: end a command line with its newline, as a typist\n"
    "would.",
    arg("text"));

Async<std::monostate> resize(const Self& self, std::uint16_t cols, std::uint16_t rows) {
  // A local copy for the closure to capture. Capturing self would keep a reference that may be
  // dangling by the time the call starts.
  std::shared_ptr<ShellSession> session = self.state();
  return Async<std::monostate>(
      [session, cols, rows](auto done) { core::guest::shell_resize(session, cols, rows, std::move(done)); },
      [](Sent outcome) { return from_shell(std::move(outcome)); })
      .handed_over();
}
// Columns come first and rows second, here and in shell_resize: resize(80, 24) means 80 wide and
// 24 high. Both are 16-bit, so a swap would compile unnoticed.
constexpr auto kResize = method<&resize>(kShellSessionClass, "resize",
                                         "Tell the shell its terminal was resized.\n\nTo `cols` by `rows`.",
                                         arg("cols"), arg("rows"));

// A named array because a string literal cannot itself be a template argument, and kProtocol takes
// the text as one.
constexpr char kCloseDoc[] =
    "End the session.\n\n"
    "The shell is asked to end after every write already accepted; an output\n"
    "stream already handed out ends with the session. A session that ended\n"
    "first counts as closed; a second close does nothing.";
// Ties closing to release_shell_session, which is declared in the header and defined below,
// outside this namespace. The entry joins the method table like the methods above.
constexpr ResourceProtocol<ShellSession, &release_shell_session, kShellSessionClass, kCloseDoc> kProtocol{};

// The type named in sizeof and in release_resource_object must be the same one: the first sets how
// much memory an instance has, the second decides how it is torn down.
PyObject* build() {
  return build_object_type(kShellSessionClass.name,
                           "A live interactive shell on a machine: a real pty, not a command run.\n\n"
                           "It echoes, handles job control and full-screen programs, lives inside\n"
                           "the machine until it is closed, and outlives the client that opened\n"
                           "it: another process can re-attach to it by its number.",
                           sizeof(ResourceObject<ShellSession>),
                           method_table<kId, kExitCode, kOutput, kWrite, kWriteText, kResize, kProtocol>(),
                           nullptr, release_resource_object<ShellSession>);
}

}  // namespace shell_session_class
}  // namespace

// Flattens a nested outcome into a plain one. Core reports an SdkError on the outside and a shell
// error on the inside, while `done` knows just success or one SdkError. The completion is moved
// into the callback, which calls it exactly once on whichever of the three branches applies.
void release_shell_session(const std::shared_ptr<core::guest::ShellSession>& session, core::Completion<Unit> done) {
  using Sent = core::guest::ShellResult<std::monostate>;
  // Only the encoding of the fixed Close message could fail here, which
  // would be a fault of ours: an internal error. The close watches its
  // caller only while it waits, behind input or for room for its request
  // (core::guest::shell_close).
  std::shared_ptr<core::CallCancel> cancel = done.cancel_ptr();
  // The cancel handle has to be fetched in the statement before this one. Here `done` is moved
  // into the callback while `cancel` is passed beside it, and the order in which arguments are
  // evaluated is not fixed, so reading it inline could touch a moved-from completion.
  core::guest::shell_close(
      session, core::Completion<Sent>(
                   [done = std::move(done)](Result<Sent, core::SdkError> outcome) mutable {
                     // Outer failure: the SdkError is passed on unchanged.
                     if (!outcome) {
                       done(fail(std::move(outcome).error()));
                     } else if (!*outcome) {
                       // Inner failure: `*outcome` is the shell result held inside, and its error
                       // is reduced to text within an internal error.
                       done(fail(core::sdk_internal_error(core::guest::shell_error_text(outcome->error()))));
                     } else {
                       done(Unit{});
                     }
                   },
                   std::move(cancel)));
}

template <>
PyObject* build_class<ClassId::ShellSession>() {
  return shell_session_class::build();
}

}  // namespace ze::binding
