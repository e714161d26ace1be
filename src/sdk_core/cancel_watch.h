// What a call body watches to learn that its caller gave up.
//
// A cancelled Python call abandons its body: the body stops waiting for a
// reply, sleeps no further backoff and starts no further attempt. An
// attempt's call task already running is left alone; it ends when its reply
// finds nobody waiting, or with its stream.
#pragma once

#include <memory>

#include "runtime/oneshot.h"
#include "sdk_core/completion.h"
#include "sdk_core/errors/sdk_error.h"

namespace ze::core {

class CancelWatch {
 public:
  // Registers with the caller's cancellation; construct it once per call,
  // on the runtime, before the body's first wait.
  explicit CancelWatch(CallCancel& cancel) {
    auto [sender, receiver] = runtime::make_oneshot<bool>();
    // Held here as well as by the handler, so only a cancel wakes the
    // receiver: dropping the handler unused must not look like one.
    sender_ = std::make_shared<runtime::OneshotSender<bool>>(std::move(sender));
    receiver_ = std::move(receiver);
    cancel.on_cancel([sender = sender_] { sender->send(true); });
  }

  bool cancelled() const { return receiver_.ready(); }

  // For runtime::first_ready: ready once the caller has cancelled.
  runtime::OneshotReceiver<bool>& receiver() { return receiver_; }

  // The outcome of an abandoned body. Nobody reads it: the caller that
  // cancelled has stopped listening.
  static SdkError abandoned() {
    return SdkError(sdk_error::Rpc{rpc::error::Cancelled{"the caller cancelled the call"}});
  }

 private:
  std::shared_ptr<runtime::OneshotSender<bool>> sender_;
  runtime::OneshotReceiver<bool> receiver_;
};

}  // namespace ze::core
