#include "sdk_core/guest/byte_stream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "rpc_transport/streaming/byte_lane.h"
#include "runtime/async_mutex.h"
#include "runtime/executor.h"
#include "sdk_core/spawn_call.h"

namespace ze::core::guest {

namespace asio = boost::asio;

// One read of the output: as much as is there, up to this.
constexpr std::size_t kOutputChunk = 16 * 1024;

class ByteSession {
 public:
  explicit ByteSession(rpc_transport::ByteLane lane)
      : lane_abort(lane.writer.abort_handle()),
        ingress(lane.writer.ingress()),
        writer(std::move(lane.writer)),
        reader(std::move(lane.reader)) {}
  // Gone after one of its writes was given up for want of room, the session
  // gives its data up (the call's stream is reset at once): what is queued
  // may never get through, and the stream would otherwise stay until the
  // connection goes. Otherwise its data ends cleanly after what was written;
  // a close that succeeded has taken the writer, so its end stands.
  ~ByteSession() {
    if (writer && write_given_up.load(std::memory_order_acquire)) writer->abort();
  }

  // The writer's abort, for a close given up while a write holds the writer.
  const rpc_transport::ByteLaneAbort lane_abort;
  // The call's, for the writes and the close under way to hold their input
  // by: owed from their call on, so the process's exit waits for it.
  const std::shared_ptr<rpc_transport::streaming::IngressAbandon> ingress;
  runtime::AsyncMutex write_mutex;  // held for a whole write, and by the close
  std::atomic<bool> write_given_up{false};
  std::optional<rpc_transport::ByteLaneWriter> writer;  // under write_mutex; gone once closed
  std::mutex read_mutex;
  std::optional<rpc_transport::ByteLaneReader> reader;  // until taken or closed
};

namespace {

// The output as the caller reads it. Dropped, it lets the output go at
// once, a read still waiting included: that read ends unseen, and reports
// nothing, since its failure is the drop's own doing and nobody takes it.
// The call then discards what follows and, once the session's input is
// delivered, hears the far side out (its end, or a short wait) and ends.
class OutputSource final : public StreamSource<Bytes> {
 public:
  explicit OutputSource(rpc_transport::ByteLaneReader reader)
      : reader_(std::make_shared<rpc_transport::ByteLaneReader>(std::move(reader))),
        dropped_(std::make_shared<std::atomic<bool>>(false)) {}
  ~OutputSource() override {
    dropped_->store(true, std::memory_order_release);
    reader_->abort();
  }

  void next(std::function<void(StreamStep<Bytes>)> done) override {
    // The read keeps the reader alive: the source may go while it waits.
    asio::co_spawn(
        runtime::io_context(),
        [](std::shared_ptr<rpc_transport::ByteLaneReader> reader, std::shared_ptr<std::atomic<bool>> dropped,
           std::function<void(StreamStep<Bytes>)> done) -> asio::awaitable<void> {
          Bytes buffer(kOutputChunk);
          auto read = co_await reader->read_some(buffer);
          if (!read) {
            if (dropped->load(std::memory_order_acquire)) {
              done(std::optional<Bytes>());
              co_return;
            }
            // The process's exit let the call go: no fault to report.
            if (quic::exiting()) {
              done(fail(ze_error_from_sdk(SdkError(sdk_error::Rpc{rpc::error::Cancelled{"the process is exiting"}}))));
              co_return;
            }
            done(fail(ze_error_from_sdk(sdk_internal_error("byte-stream read failed: " + read.error().message))));
            co_return;
          }
          if (*read == 0) {
            done(std::optional<Bytes>());
            co_return;
          }
          buffer.resize(*read);
          done(std::optional<Bytes>(std::move(buffer)));
        }(reader_, dropped_, std::move(done)),
        asio::detached);
  }

 private:
  std::shared_ptr<rpc_transport::ByteLaneReader> reader_;
  std::shared_ptr<std::atomic<bool>> dropped_;  // set by the drop, before its abort
};

}  // namespace

std::shared_ptr<ByteSession> new_byte_session(rpc_transport::ByteLane lane) {
  return std::make_shared<ByteSession>(std::move(lane));
}

void byte_session_write(const std::shared_ptr<ByteSession>& session, Bytes data, Completion<SessionWrite> done) {
  auto held = std::make_shared<rpc_transport::streaming::InputHold>(session->ingress, data.size());
  spawn_call(std::move(done), [session, data = std::move(data), held](CancelWatch& cancel)
                                  -> asio::awaitable<Result<SessionWrite, SdkError>> {
    // Given up behind an earlier write, or while the lane has no room: the
    // bytes not yet taken are never sent.
    auto guard = co_await session->write_mutex.lock_unless(cancel.receiver());
    if (!guard) {
      session->write_given_up.store(true, std::memory_order_release);
      co_return fail(CancelWatch::abandoned());
    }
    if (!session->writer) co_return SessionWrite::closed;
    // An empty write goes the same way: where nothing can reach the far
    // side, it fails as any write there does.
    auto written = co_await session->writer->write_unless(data, cancel.receiver());
    if (!written) {
      // The process's exit cut the stream: no fault to report.
      if (quic::exiting()) co_return fail(SdkError(sdk_error::Rpc{rpc::error::Cancelled{"the process is exiting"}}));
      co_return fail(sdk_internal_error("byte-stream write failed: " + written.error().message));
    }
    if (*written == rpc_transport::LaneWrite::stopped) {
      // An empty write held nothing back.
      if (!data.empty()) session->write_given_up.store(true, std::memory_order_release);
      co_return fail(CancelWatch::abandoned());
    }
    co_return SessionWrite::done;
  });
}

void byte_session_close(const std::shared_ptr<ByteSession>& session, Completion<std::monostate> done) {
  {
    std::optional<rpc_transport::ByteLaneReader> dropped;
    std::lock_guard lock(session->read_mutex);
    dropped.swap(session->reader);
  }
  auto held = std::make_shared<rpc_transport::streaming::InputHold>(session->ingress);
  spawn_call(std::move(done),
             [session, held](CancelWatch& cancel) -> asio::awaitable<Result<std::monostate, SdkError>> {
    // Given up behind a write that waits for room, the close gives the data
    // up at once, as that write would have; the write holds the writer, so
    // the abort goes around it.
    auto guard = session->write_mutex.try_lock();
    if (!guard) guard = co_await session->write_mutex.lock_unless(cancel.receiver());
    if (!guard) {
      session->lane_abort.abort();
      co_return fail(CancelWatch::abandoned());
    }
    std::optional<rpc_transport::ByteLaneWriter> writer;
    writer.swap(session->writer);
    guard.reset();
    if (writer) writer->shutdown();
    co_return std::monostate{};
  });
}

std::unique_ptr<StreamSource<Bytes>> byte_session_take_output(const std::shared_ptr<ByteSession>& session) {
  std::optional<rpc_transport::ByteLaneReader> reader;
  {
    std::lock_guard lock(session->read_mutex);
    reader.swap(session->reader);
  }
  if (!reader) return nullptr;
  return std::make_unique<OutputSource>(std::move(*reader));
}

}  // namespace ze::core::guest
