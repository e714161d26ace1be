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
// step() gives one answer of the stream; it may keep running after the
// stream is released, with the state kept alive until it ends.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "sdk_core/core_stream.h"
#include "sdk_core/spawn_call.h"

namespace ze::core {

template <class Item, class State>
CoreStream<Item, State>::~CoreStream() {
  if constexpr (requires(State& s) { s.drop(); }) {
    if (state_) state_->drop();
  }
}

template <class Item, class State>
void CoreStream<Item, State>::next(Completion<std::optional<Item>> done) {
  spawn_call(*state_->client, std::move(done), [state = state_](CancelWatch&) { return state->step(); });
}

}  // namespace ze::core
