// The call context of each streaming operation: which sinks and lanes its
// call has, built together with the ends its caller keeps. Both follow from
// the operation's declaration in the catalogue (what its stream carries and
// on which lanes).
//
// The task half and the failure of a call (fail_call_context: a copy of the
// error into every one-shot still waiting, every channel simply ended) live
// with the call task in rpc_transport/streaming/context.h. Internal to the
// core and its tests: it carries Asio.
#pragma once

#include <utility>

#include "rpc_transport/streaming/lane_map.h"
#include "sdk_core/client/session_result.h"

namespace ze::core {

template <class Op>
using CallShape = rpc_transport::streaming::ShapeOf<Op>;
template <class Op>
using TaskContext = rpc_transport::streaming::TaskContext<CallShape<Op>>;
template <class Op>
using CallEnds = rpc_transport::streaming::CallEnds<CallShape<Op>>;

// Both halves of a fresh context for `Op`. Cannot fail.
template <class Op>
std::pair<TaskContext<Op>, CallEnds<Op>> new_call_context() {
  return rpc_transport::streaming::make_call_context<CallShape<Op>>();
}

using rpc_transport::streaming::fail_call_context;

}  // namespace ze::core
