// UdpForward's methods: the datagrams handed out once, one datagram per
// send, and the close protocol.
#include "binding/objects/udp_forward.h"

#include "binding/class_defs.h"
#include "binding/objects/object.h"
#include "binding/streams/stream_class.h"
#include "sdk_core/client/session_result.h"

namespace ze::binding {
namespace {

// One `bytes` per datagram.
constexpr StreamClass<Bytes> kUdpForwardDatagrams{stream_doc<"UdpForward.datagrams">(), core::StreamErrors::end_quietly,
                                                  &kUdpForwardDatagramsStreamClass};

}  // namespace

// Built from kUdpForwardDatagrams, which datagrams() also passes to new_stream_object; the two
// must keep naming the same descriptor.
template <>
PyObject* build_class<ClassId::UdpForwardDatagramsStream>() {
  return StreamEntries<&kUdpForwardDatagrams>::build();
}

namespace {
namespace udp_forward_class {

using core::guest::UdpForward;
using Self = ResourceValue<UdpForward>;

// Synchronous, so a conflict is raised at the call. The core call both checks and takes the
// source, and a null result is reported as a conflict whether the datagrams were handed out
// earlier or the forward was closed.
PyResult<PyObject*> datagrams(const Self& self) {
  auto source = core::guest::udp_forward_take_datagrams(self.state());
  if (!source) {
    return fail(ze_error_to_py(
        core::ZeError{core::ZeErrorKind::conflict, "this forward's datagrams are already being read"}));
  }
  return new_stream_object(kUdpForwardDatagrams, std::move(source));
}
constexpr auto kDatagrams = method<&datagrams>(
    kUdpForwardClass, "datagrams",
    "The datagrams received, as a `UdpForwardDatagramsStream`. Handed out\n"
    "once: a second call, or one after `close()`, raises `Conflict`.");

// Starts the send in the first closure and interprets its result in the second. The captured
// shared_ptr keeps the forward alive while the send is pending. The payload is moved out to core,
// so the closure serves a single start.
Async<std::monostate> send(const Self& self, Bytes payload) {
  std::shared_ptr<UdpForward> forward = self.state();
  return Async<std::monostate>(
      [forward, payload = std::move(payload)](auto done) mutable {
        core::guest::udp_forward_send(forward, std::move(payload), std::move(done));
      },
      [](core::guest::SessionWrite sent) -> Result<std::monostate, core::ZeError> {
        // A closed forward arrives as an ordinary SessionWrite value, not as an error, so it has
        // to be turned into a failure here; otherwise the await would resolve as if the datagram
        // had been sent.
        if (sent == core::guest::SessionWrite::closed) {
          // Wraps SessionClosed in a failed result just to pass it through session_result_to_ze
          // and take the error out again. That keeps the kind and wording of the error in one
          // shared conversion.
          return fail(core::session_result_to_ze(fail(core::SessionClosed{})).error());
        }
        // Reached for a SessionWrite other than closed. It means the send was accepted, not that
        // the datagram arrived.
        return std::monostate{};
      });
}
constexpr auto kSend = method<&send>(
    kUdpForwardClass, "send",
    "Send `payload` as one datagram; nothing confirms its delivery. A\n"
    "payload larger than one datagram of the connection can carry raises\n"
    "`InvalidArgument`; a send after `close()` raises `Conflict`.",
    arg("payload"));

constexpr char kCloseDoc[] =
    "End the tunnel: the machine's side of the forward ends with it. A\n"
    "datagram stream already handed out yields what still arrives. Never\n"
    "fails; a second close does nothing.";
// Core's close function fits the protocol directly, so there is no adapter here to translate its
// outcome.
constexpr ResourceProtocol<UdpForward, &core::guest::udp_forward_close, kUdpForwardClass, kCloseDoc> kProtocol{};

// The instance size and the release function must both name UdpForward, as they describe the same
// object layout.
PyObject* build() {
  return build_object_type(kUdpForwardClass.name,
                           "A UDP tunnel to a port inside a machine: each `send` is one datagram,\n"
                           "each datagram received one item of `datagrams()`.",
                           sizeof(ResourceObject<UdpForward>),
                           method_table<kDatagrams, kSend, kProtocol>(), nullptr,
                           release_resource_object<UdpForward>);
}

}  // namespace udp_forward_class
}  // namespace

template <>
PyObject* build_class<ClassId::UdpForward>() {
  return udp_forward_class::build();
}

}  // namespace ze::binding
