// PortForward's methods: the two ports and the machine, readable after the
// close too, and the close protocol, whose release frees the local port.
#include "binding/objects/port_forward.h"

#include <string>

#include "binding/objects/object.h"

namespace ze::binding {
namespace {
namespace port_forward_class {

using core::guest::LocalForward;
using Self = ResourceValue<LocalForward>;

// Answers at once from the local state, with no awaitable. The state is dereferenced without a
// null check, so the object must keep its state for as long as it lives, closed or not.
std::int64_t local_port(const Self& self) { return core::guest::local_forward_local_port(*self.state()); }
constexpr auto kLocalPort = method<&local_port>(
    kPortForwardClass, "local_port", "The local port the forward listens on: the one the system chose when 0\nwas asked.");

std::int64_t remote_port(const Self& self) { return core::guest::local_forward_remote_port(*self.state()); }
constexpr auto kRemotePort = method<&remote_port>(kPortForwardClass, "remote_port",
                                                  "The port inside the machine that connections reach.");

// Returns the id as hyphenated text, so callers get a plain string and not an id object.
std::string machine_id(const Self& self) { return core::guest::local_forward_machine(*self.state()).hyphenated(); }
constexpr auto kMachineId = method<&machine_id>(kPortForwardClass, "machine_id",
                                                "The id of the machine the forward reaches, as `Machine.id()`.");

// A named array because the text is a template argument below, and a string literal can't be one.
constexpr char kCloseDoc[] =
    "Stop listening and abort the open tunnels; the local port is free when\n"
    "it returns. Never fails; a second close does nothing.";
// One table entry that stands for three methods: close(), __aenter__ and __aexit__. The table
// below thus has four entries but yields six methods. close() and __aexit__ run the same release
// routine.
constexpr ResourceProtocol<LocalForward, &core::guest::local_forward_close, kPortForwardClass, kCloseDoc> kProtocol{};

// The size and the deallocator are both for ResourceObject<LocalForward>, not the HandleObject of
// the namespace classes; mixing the two would destroy the wrong layout.
PyObject* build() {
  return build_object_type(kPortForwardClass.name,
                           "A local TCP port on 127.0.0.1 that forwards every connection to a port\n"
                           "inside a machine, each through a tunnel of its own. Dropping it\n"
                           "unclosed stops it too, with a warning.",
                           sizeof(ResourceObject<LocalForward>),
                           method_table<kLocalPort, kRemotePort, kMachineId, kProtocol>(), nullptr,
                           release_resource_object<LocalForward>);
}

}  // namespace port_forward_class
}  // namespace

template <>
PyObject* build_class<ClassId::PortForward>() {
  return port_forward_class::build();
}

}  // namespace ze::binding
