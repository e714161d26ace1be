// ByteStream's methods: one reader handed out once, a writer callers take
// turns on, and the close protocol.
#include "binding/objects/byte_stream.h"

#include "binding/class_defs.h"
#include "binding/objects/object.h"
#include "binding/streams/stream_class.h"
#include "sdk_core/client/session_result.h"

namespace ze::binding {
namespace {

// A broken connection raises instead of ending, so truncated data never
// looks complete.
constexpr StreamClass<Bytes> kByteStreamOutput{stream_doc<"ByteStream.output">(), core::StreamErrors::raise,
                                               &kByteStreamOutputStreamClass};

}  // namespace

// The class is built from the same kByteStreamOutput descriptor that output() gives to
// new_stream_object, so the type and its instances share one doc, one error policy and one class
// definition. Change the policy there and nowhere else.
template <>
PyObject* build_class<ClassId::ByteStreamOutputStream>() {
  return StreamEntries<&kByteStreamOutput>::build();
}

namespace {
namespace byte_stream_class {

using core::guest::ByteSession;
using Self = ResourceValue<ByteSession>;

PyResult<PyObject*> output(const Self& self) {
  // Taking the output changes the session: the source leaves it here, so only one reader can ever
  // hold it. A null source covers both a second call and a call after close().
  auto source = core::guest::byte_session_take_output(self.state());
  if (!source) {
    return fail(ze_error_to_py(core::ZeError{core::ZeErrorKind::conflict, "this stream's output is already being read"}));
  }
  return new_stream_object(kByteStreamOutput, std::move(source));
}
constexpr auto kOutput = method<&output>(
    kByteStreamClass, "output",
    "The bytes received, as a `ByteStreamOutputStream`. Handed out once: a\n"
    "second call, or one after `close()`, raises `Conflict`.");

// The body holds its own shared_ptr to the session, so a write still under way keeps the session
// alive even if the Python object is dropped before it completes.
Async<std::monostate> write(const Self& self, Bytes data) {
  std::shared_ptr<ByteSession> session = self.state();
  return Async<std::monostate>(
      [session, data = std::move(data)](auto done) mutable {
        core::guest::byte_session_write(session, std::move(data), std::move(done));
      },
      [](core::guest::SessionWrite written) -> Result<std::monostate, core::ZeError> {
        // The core reports a closed session as an ordinary completion value, not as a failure, so
        // it has to be turned into an error here or the write would look successful. Passing
        // SessionClosed through session_result_to_ze keeps the mapping to Conflict in one place.
        if (written == core::guest::SessionWrite::closed) {
          auto refused = core::session_result_to_ze(fail(core::SessionClosed{}));
          return fail(std::move(refused).error());
        }
        return std::monostate{};
      })
      .handed_over();
}
constexpr auto kWrite = method<&write>(
    kByteStreamClass, "write",
    "Send every byte of `data`, after the writes that came first. Raises\n"
    "`Conflict` once the stream is closed.",
    arg("data"));

constexpr char kCloseDoc[] =
    "End the sending direction; the far end sees the end of the data. An\n"
    "output stream already handed out runs on until the far end closes.\n"
    "A second close does nothing.";
constexpr ResourceProtocol<ByteSession, &core::guest::byte_session_close, kByteStreamClass, kCloseDoc> kProtocol{};

// The instance size and the release function must name the same ByteSession object type. The null
// argument is the constructor slot, so Python code cannot construct a ByteStream; instances come
// from byte_stream_result.
PyObject* build() {
  return build_object_type(kByteStreamClass.name,
                           "A raw two-way byte connection into a machine: a TCP port inside it\n"
                           "(`Machine.connect_port`) or its console (`Machine.open_console`).\n"
                           "Chunks carry no framing.",
                           sizeof(ResourceObject<ByteSession>),
                           method_table<kOutput, kWrite, kProtocol>(), nullptr,
                           release_resource_object<ByteSession>);
}

}  // namespace byte_stream_class
}  // namespace

template <>
PyObject* build_class<ClassId::ByteStream>() {
  return byte_stream_class::build();
}

}  // namespace ze::binding
