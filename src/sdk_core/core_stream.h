// The shape every stream of the core shares: a state, kept alive by the
// stream and by a step in flight; a next() that runs one step on the
// runtime; and a drop, run when the stream is released. A step may still
// be running then (its caller gave it up, and the stream kept it for a next
// call that never comes): the drop ends it where it waits, so nothing the
// state holds (a call's stream, a subscription) outlives the stream.
//
// A stream is its item and its state, declared in its header:
//
//   struct ExecRun;  // defined in exec.cc
//   using ExecStream = CoreStream<ExecChunk, ExecRun>;
//
// Its .cc defines the state and instantiates the stream once with
// core_stream_steps.h, which says what a state holds.
//
// A CoreStream is the source of a SharedStream as it is: a failed step
// reaches the SharedStream as its ZeError.
//
// Thread contract: next() is called one at a time (the SharedStream above
// serialises them); its completion runs on a runtime thread. The stream may
// be dropped on any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "sdk_core/completion.h"
#include "sdk_core/shared_stream.h"
#include "sdk_core/errors/ze_error.h"

namespace ze::core {

template <class Item, class State>
class CoreStream final : public StreamSource<Item> {
 public:
  explicit CoreStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~CoreStream() override;  // the drop
  CoreStream(const CoreStream&) = delete;
  CoreStream& operator=(const CoreStream&) = delete;

  // The next item; nothing once the stream has ended, and every time after;
  // or the failure that ends it.
  void next(Completion<std::optional<Item>> done);

  void next(std::function<void(StreamStep<Item>)> done) override {
    next(Completion<std::optional<Item>>(
        [done = std::move(done)](Result<std::optional<Item>, SdkError> outcome) {
          if (!outcome) {
            done(fail(ze_error_from_sdk(outcome.error())));
            return;
          }
          done(std::move(*outcome));
        },
        nullptr));
  }

  // For a stream that reads on from this one's state.
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
  // Fired by the drop; each step watches it.
  std::shared_ptr<CallCancel> dropped_ = std::make_shared<CallCancel>();
};

}  // namespace ze::core
