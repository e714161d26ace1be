/*
 * Maps the call enums to fixed lower-case text, static literals that callers may keep.
 */
#include "rpc_types/operation.h"

namespace ze::rpc {

std::string_view to_string(CallKind kind) { return kind == CallKind::unary ? "unary" : "streaming"; }

std::string_view to_string(Target target) { return target == Target::platform ? "platform" : "agent"; }

std::string_view to_string(Flow flow) {
  switch (flow) {
    case Flow::unary: return "unary";
    case Flow::server_stream: return "server_stream";
    case Flow::client_stream: return "client_stream";
    case Flow::bidi: return "bidi";
    case Flow::datagram: return "datagram";
  }
  // Reached only when the value is none of the five enumerators; the cases return.
  return "unary";
}

}  // namespace ze::rpc
