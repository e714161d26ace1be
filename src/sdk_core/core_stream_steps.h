// The runtime half of a CoreStream, for the .cc file that defines a
// stream's state and instantiates the stream:
//
//   struct ExecRun {
//     ClientHandle client;  // its steps run on this client's home worker
//     asio::awaitable<Result<std::optional<ExecChunk>, SdkError>> step();
//     void drop();          // optional: run when the stream is released
//   };
//   ...
//   }  // namespace ze::core::guest
//   template class ze::core::CoreStream<ze::core::guest::ExecChunk, ze::core::guest::ExecRun>;
//
// step() gives one answer of the stream. A step still running when the
// stream is released is abandoned where it waits (the waits of the runtime
// give way to a cancellation), and the state goes with it: step() must
// leave nothing behind that only its own end would release.
#pragma once

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <memory>
#include <optional>
#include <utility>

#include "sdk_core/client/unary.h"
#include "sdk_core/core_stream.h"
#include "sdk_core/spawn_call.h"

namespace ze::core {

template <class Item, class State>
CoreStream<Item, State>::~CoreStream() {
  if constexpr (requires(State& s) { s.drop(); }) {
    if (state_) state_->drop();
  }
  dropped_->cancel();
}

template <class Item, class State>
void CoreStream<Item, State>::next(Completion<std::optional<Item>> done) {
  using Step = Result<std::optional<Item>, SdkError>;
  spawn_call(*state_->client, std::move(done),
             [state = state_, dropped = dropped_](CancelWatch&) -> boost::asio::awaitable<Step> {
               using namespace boost::asio::experimental::awaitable_operators;
               // Nobody takes this step's answer once the stream is gone:
               // a dropped stream has ended.
               CancelWatch watch(*dropped);
               if (watch.cancelled()) co_return std::optional<Item>();
               // Both named before the await: g++ 12 mishandles temporaries
               // that live across one.
               auto step = state->step();
               auto gone = until_cancelled(watch);
               auto first = co_await (std::move(step) || std::move(gone));
               if (first.index() == 1) co_return std::optional<Item>();
               co_return std::move(std::get<0>(first));
             });
}

}  // namespace ze::core
