// One unary machine operation through the client's unary call, named by
// its catalogue entry. Internal to the machine operations and their tests:
// it carries Asio.
#pragma once

#include "sdk_core/client/unary.h"

namespace ze::core::machines {

template <class Op>
boost::asio::awaitable<Result<typename Op::Success, SdkError>> unary_op(ClientInner& inner,
                                                                        const typename Op::Request& request,
                                                                        CancelWatch* cancel) {
  co_return co_await call_unary<typename Op::Success>(inner, Op::kName, request, runtime_sleep, cancel);
}

inline codec::Uuid wire_id(const uuid::Uuid& id) { return id.bytes(); }

}  // namespace ze::core::machines

namespace ze::core::machines {

// The same with a request built per attempt.
// TODO(cleanup): the client's unary call builds each attempt's request
// itself once it takes a builder; until then every attempt sends the
// first attempt's request.
template <class Op, class Build>
boost::asio::awaitable<Result<typename Op::Success, SdkError>> unary_op_built(ClientInner& inner, Build build,
                                                                              CancelWatch* cancel) {
  const typename Op::Request request = build(1);
  co_return co_await call_unary<typename Op::Success>(inner, Op::kName, request, runtime_sleep, cancel);
}

}  // namespace ze::core::machines
