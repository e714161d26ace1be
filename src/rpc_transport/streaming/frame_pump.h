// Reading lane frames while watching for something else: the caller of a
// streaming call going away, or a UDP forward being closed.
//
// A frame read cannot be abandoned halfway without losing the stream's
// framing, so the reads run in a small reader task of their own, one frame
// per request; the call task waits, biased towards the frame, on whichever
// comes first. At most one frame is read ahead of its handling, so a call
// that waits to hand an item over reads nothing meanwhile and the peer is
// held back by flow control.
//
// Thread contract: used by one call task; the reader runs on the executor
// given at construction. Destroying the pump stops a read in progress.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "rpc_transport/lane_frame.h"
#include "runtime/channel.h"
#include "runtime/select.h"

namespace ze::rpc_transport::streaming {

class FramePump {
 public:
  using FrameResult = Result<LaneFrame, StreamError>;

  FramePump(const boost::asio::any_io_executor& executor, quic::RecvStream recv, std::size_t max_frame_len);
  ~FramePump();
  FramePump(const FramePump&) = delete;
  FramePump& operator=(const FramePump&) = delete;

  // The next frame (or the read's error), or nothing when `watch` became
  // ready, or `deadline` passed, first. A frame read already in progress
  // carries on into the next call. `watch` offers ready() and
  // watch(waker), as select waits take.
  template <class Watch>
  boost::asio::awaitable<std::optional<FrameResult>> next(
      Watch& watch, std::optional<std::chrono::steady_clock::time_point> deadline) {
    request();
    const std::size_t which = co_await runtime::first_ready(deadline, frames_, watch);
    if (which != 0) co_return std::nullopt;
    co_return take();
  }

  // The receive half the reader reads, for whoever must stop it from
  // another task (a caller's abandon); it lives as long as the pump.
  quic::RecvStream& recv() { return *recv_; }

 private:
  void request();
  FrameResult take();

  std::shared_ptr<quic::RecvStream> recv_;
  runtime::Sender<bool> requests_;
  runtime::Receiver<FrameResult> frames_;
  bool pending_ = false;
};

}  // namespace ze::rpc_transport::streaming
