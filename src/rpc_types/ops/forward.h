// TCP and UDP forwards to a port inside a machine: the forward request (sent
// to the agent, and returned by the platform as the resolved plan), the
// platform's two forward replies beside it, and the body of every UDP
// datagram.
#pragma once

#include <cstdint>

#include "codec/schema.h"

namespace ze::rpc {

namespace session::port_forward {
// The forward request (`PortForwardPlan`) of "vm.port_forward",
// "vm.udp_port_forward" and the agent's "port_forward" and
// "udp_port_forward"; errors report it as "Request".
struct Request {
  codec::Uuid vm_id{};
  std::uint16_t port = 0;  // inside the machine
  friend bool operator==(const Request&, const Request&) = default;
};
constexpr auto schema_of(codec::Tag<Request>) {
  return codec::message<Request>("ze_rpc::session::port_forward::Request",
                                 codec::field<0>("vm_id", &Request::vm_id),
                                 codec::field<1>("port", &Request::port));
}
}  // namespace session::port_forward

using PortForwardPlan = session::port_forward::Request;

namespace session::udp {
// Exactly one UDP datagram's bytes: one packet per WebTransport datagram,
// in both directions.
struct Packet {
  codec::ByteVec payload;
  friend bool operator==(const Packet&, const Packet&) = default;
};
constexpr auto schema_of(codec::Tag<Packet>) {
  return codec::message<Packet>("ze_rpc::session::udp::Packet", codec::field<0>("payload", &Packet::payload));
}
}  // namespace session::udp

// The two forward replies share one layout; each keeps its own name for
// decode paths.
namespace ops::vm::port_forward {
struct Success {
  PortForwardPlan plan;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::port_forward::Success", codec::field<0>("plan", &Success::plan));
}
}  // namespace ops::vm::port_forward

namespace ops::vm::udp_port_forward {
struct Success {
  PortForwardPlan plan;
  friend bool operator==(const Success&, const Success&) = default;
};
constexpr auto schema_of(codec::Tag<Success>) {
  return codec::message<Success>("ze_rpc::ops::vm::udp_port_forward::Success",
                                 codec::field<0>("plan", &Success::plan));
}
}  // namespace ops::vm::udp_port_forward

}  // namespace ze::rpc
