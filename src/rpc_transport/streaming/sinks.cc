/*
 * Builds the bounded channels between a call task and its caller, and passes byte chunks on,
 * waiting while the channel is full.
 */
#include "rpc_transport/streaming/sinks.h"

namespace ze::rpc_transport::streaming {

std::pair<runtime::Sender<LaneItem>, runtime::Receiver<LaneItem>> lane_channel() {
  return runtime::make_channel<LaneItem>(runtime::kChannelCapacity);
}

std::pair<ByteSink, ByteSource> byte_channel() {
  auto [chunks_tx, chunks_rx] = runtime::make_channel<Chunk>(runtime::kChannelCapacity);
  auto [clean_tx, clean_rx] = runtime::make_oneshot<CleanEnd>();
  return {ByteSink{std::move(chunks_tx), std::move(clean_tx)}, ByteSource{std::move(chunks_rx), std::move(clean_rx)}};
}

boost::asio::awaitable<Result<void, StreamError>> deliver_bytes(ByteSink& sink, const Chunk& payload) {
  // An empty sink discards the chunk and still succeeds.
  if (!sink) co_return Result<void, StreamError>{};
  const bool sent = co_await sink.chunks.send(payload);
  if (!sent) {
    // Drops both senders, so a session, which ignores the failure below, has its later chunks
    // discarded by the check above.
    sink = ByteSink{};
    co_return fail(StreamError::protocol("bytes receiver dropped"));
  }
  co_return Result<void, StreamError>{};
}

}  // namespace ze::rpc_transport::streaming
