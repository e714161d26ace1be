#include "rpc_transport/streaming/frame_pump.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace ze::rpc_transport::streaming {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> read_frames(std::shared_ptr<quic::RecvStream> recv, std::size_t max_frame_len,
                                  runtime::Receiver<bool> requests,
                                  runtime::Sender<FramePump::FrameResult> frames) {
  for (;;) {
    const auto request = co_await requests.recv();
    if (!request) co_return;
    auto ready = try_read_lane_frame(*recv, max_frame_len);
    if (!ready) {
      auto awaited = co_await read_lane_frame(*recv, max_frame_len);
      ready.emplace(std::move(awaited));
    }
    const bool ended = !*ready;
    const bool sent = co_await frames.send(std::move(*ready));
    if (!sent || ended) co_return;
  }
}

}  // namespace

FramePump::FramePump(const asio::any_io_executor& executor, quic::RecvStream recv, std::size_t max_frame_len)
    : recv_(std::make_shared<quic::RecvStream>(std::move(recv))) {
  auto [requests_tx, requests_rx] = runtime::make_channel<bool>(1);
  auto [frames_tx, frames_rx] = runtime::make_channel<FrameResult>(1);
  requests_ = std::move(requests_tx);
  frames_ = std::move(frames_rx);
  asio::co_spawn(executor, read_frames(recv_, max_frame_len, std::move(requests_rx), std::move(frames_tx)),
                 asio::detached);
}

FramePump::~FramePump() {
  requests_.reset();
  frames_.close();
  // Wakes a read that waits for bytes; the reader then ends, and with it
  // the receive half (the peer is asked to stop sending, as when any call
  // drops its receive half before the end of the stream).
  recv_->stop(0);
}

void FramePump::request() {
  if (pending_) return;
  bool go = true;
  requests_.try_send(go);
  pending_ = true;
}

FramePump::FrameResult FramePump::take() {
  pending_ = false;
  if (auto frame = frames_.try_recv()) return std::move(*frame);
  // The reader ended without a frame: only a runtime that stops gets here.
  return fail(StreamError::io(IoError::Kind::other, "frame reader stopped"));
}

}  // namespace ze::rpc_transport::streaming
