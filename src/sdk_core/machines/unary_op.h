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
  co_return co_await call_unary<Op>(inner, request, runtime_sleep, cancel);
}

// The same with the request built anew for every attempt, so that a retry
// carries what is true when it is sent.
template <class Op, class Build>
boost::asio::awaitable<Result<typename Op::Success, SdkError>> unary_op_built(ClientInner& inner, Build build,
                                                                              CancelWatch* cancel) {
  co_return co_await call_unary<Op>(inner, std::move(build), runtime_sleep, cancel);
}

inline codec::Uuid wire_id(const uuid::Uuid& id) { return id.bytes(); }

}  // namespace ze::core::machines
