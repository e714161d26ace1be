// One unary operation of the core, whole: started on the client's home
// worker, inside the operation's span, one logical call of its catalogue
// entry, and the reply's part the caller wants handed to its completion.
// An operation is then its declaration plus the line that differs:
//
//   unary_call<rpc::catalogue::RegionList>(client, OpSpan::none(), rpc::ops::region::list::Request{},
//                                          [](auto&& reply) { return std::move(reply.regions); }, std::move(done));
//
// Internal to the core's operations and their tests: it carries Asio.
#pragma once

#include <cxxabi.h>

#include <initializer_list>
#include <optional>
#include <string_view>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "sdk_core/client.h"
#include "sdk_core/client/unary.h"
#include "sdk_core/spawn_call.h"
#include "tracing/tracing.h"

namespace ze::core {

// The span an operation runs in: its name and target, the fields it
// records at once, and its level. Opened on the worker, when the call
// starts; a nameless one opens nothing.
struct OpSpan {
  const char* name = nullptr;
  const char* target = nullptr;
  std::vector<std::pair<const char*, std::string>> fields = {};
  tracing::Level level = tracing::Level::info;

  static OpSpan none() { return OpSpan{}; }

  std::optional<tracing::Span> open() const {
    if (name == nullptr) return std::nullopt;
    std::optional<tracing::Span> span;
    switch (fields.size()) {
      case 0: span.emplace(name, target, level, std::initializer_list<std::string_view>{}); break;
      case 1: span.emplace(name, target, level, std::initializer_list<std::string_view>{fields[0].first}); break;
      default:
        span.emplace(name, target, level,
                     std::initializer_list<std::string_view>{fields[0].first, fields[1].first});
        break;
    }
    for (const auto& [field, value] : fields) span->record(field, value);
    return span;
  }
};

// What the caller gets of a reply: all of it, or nothing but its success.
inline constexpr auto whole_reply = [](auto&& reply) { return std::move(reply); };
inline constexpr auto no_value = [](auto&&) { return std::monostate{}; };

// A `take` that sees the call's whole outcome, the error included (to act
// on a failure too), instead of the success alone.
template <class F>
struct OnOutcome {
  F f;
};
template <class F>
OnOutcome<F> on_outcome(F f) {
  return OnOutcome<F>{std::move(f)};
}

namespace detail {

template <class T>
struct IsOnOutcome : std::false_type {};
template <class F>
struct IsOnOutcome<OnOutcome<F>> : std::true_type {};

// What `take` makes of a call's outcome, as the operation's outcome.
template <class T, class Take, class Reply>
Result<T, SdkError> take_reply(Take& take, Reply&& reply) {
  if constexpr (IsOnOutcome<Take>::value) {
    return Result<T, SdkError>(take.f(std::move(reply)));
  } else {
    if (!reply) return fail(std::move(reply).error());
    return Result<T, SdkError>(take(std::move(*reply)));
  }
}

// The whole task of one unary operation, as spawn_call's task and its body
// would run it, in one coroutine frame instead of two: the catch at the top,
// the CancelWatch made before the first wait, then (after the transport,
// when `TransportFirst`, unless the caller gave up meanwhile) the span and
// the call. The span and the reply are
// gone before `done` runs, as a body's locals are.
template <UnaryOperation Op, bool TransportFirst, class T, class Request, class Take>
boost::asio::awaitable<void> unary_task(Completion<T> done, ClientHandle client, OpSpan span, Request request,
                                        Take take) {
  try {
    CancelWatch cancel(done.cancel());
    std::optional<Result<T, SdkError>> outcome;
    if constexpr (TransportFirst) {
      // Given up while the transport was built: no span, no call.
      auto transport = co_await client->transport(&cancel);
      if (!transport) outcome.emplace(fail(std::move(transport).error()));
    }
    if (!outcome) {
      auto open = span.open();
      auto reply = co_await call_unary<Op>(*client, std::move(request), runtime_sleep, &cancel);
      outcome.emplace(take_reply<T>(take, std::move(reply)));
    }
    done(std::move(*outcome));
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    done(fail(stray_failure()));
  }
}

template <UnaryOperation Op, bool TransportFirst, class T, class Request, class Take>
void spawn_unary(const ClientHandle& client, OpSpan span, Request request, Take take, Completion<T> done) {
  spawn_home_task(*client, [client, span = std::move(span), request = std::move(request), take = std::move(take),
                            done = std::move(done)]() mutable {
    return unary_task<Op, TransportFirst, T>(std::move(done), std::move(client), std::move(span), std::move(request),
                                             std::move(take));
  });
}

}  // namespace detail

// Runs `Op` with `request` (or a builder run for every attempt, see
// RequestBuilder) inside `span`, and completes `done` with what `take`
// makes of the success (a value or a Result), or with the call's error.
// Returns at once; `done` runs on a runtime thread.
template <UnaryOperation Op, class T, class Request, class Take>
void unary_call(const ClientHandle& client, OpSpan span, Request request, Take take, Completion<T> done) {
  detail::spawn_unary<Op, false>(client, std::move(span), std::move(request), std::move(take), std::move(done));
}

// As unary_call, with the client's transport built first (see
// spawn_transport_call): a failed build is the outcome, before the span
// opens.
template <UnaryOperation Op, class T, class Request, class Take>
void unary_call_transport_first(const ClientHandle& client, OpSpan span, Request request, Take take,
                                Completion<T> done) {
  detail::spawn_unary<Op, true>(client, std::move(span), std::move(request), std::move(take), std::move(done));
}

// The call alone, for an operation that makes more than one: `Op` with
// `request`, abandoned when `cancel` fires.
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

namespace machines {

inline codec::Uuid wire_id(const uuid::Uuid& id) { return id.bytes(); }

// The request of an operation on one machine that takes nothing else.
template <class Op>
typename Op::Request vm_request(const uuid::Uuid& id) {
  typename Op::Request request;
  request.vm_id = wire_id(id);
  return request;
}

// The span of an operation on one machine: it carries the machine's id.
inline OpSpan machine_op_span(const char* name, const char* target, uuid::Uuid id,
                              tracing::Level level = tracing::Level::info) {
  return OpSpan{name, target, {{"vm_id", id.hyphenated()}}, level};
}

}  // namespace machines

}  // namespace ze::core
