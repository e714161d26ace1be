#include "rpc_transport/streaming/byte_lane.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <array>

#include "runtime/byte_pipe.h"
#include "runtime/select.h"
#include "tracing/tracing.h"

namespace ze::rpc_transport {
namespace {

namespace asio = boost::asio;
constexpr const char* kLaneTarget = "rpc_transport::streaming";
constexpr std::size_t kWriterBuffer = 16 * 1024;

asio::awaitable<void> byte_lane_reader_task(streaming::ByteSource incoming, std::shared_ptr<runtime::BytePipe> pipe) {
  auto reader_gone = pipe->reader_gone_watch();
  for (;;) {
    // A reader that goes while nothing arrives releases the call's output
    // at once (the return drops the channel): the call reads on only to
    // discard, and once its input is delivered hears the far side out
    // (its end, or a short wait) before it lets the stream go.
    if (!incoming.chunks.ready()) {
      const std::size_t woken = co_await runtime::first_ready(std::nullopt, incoming.chunks, reader_gone);
      if (woken == 1) co_return;
    }
    auto chunk = co_await incoming.chunks.recv();
    if (!chunk) {
      if (incoming.complete()) {
        pipe->finish();
      } else {
        pipe->abort();
      }
      co_return;
    }
    // A reader that is gone loses the chunk; dropping the channel here tells
    // the call task, which discards what follows.
    const auto written = co_await pipe->write(*chunk);
    if (written != runtime::PipeStatus::ok) co_return;
  }
}

asio::awaitable<void> byte_lane_writer_task(std::shared_ptr<runtime::BytePipe> pipe,
                                            runtime::Sender<streaming::LaneItem> outgoing) {
  std::array<std::uint8_t, kWriterBuffer> buffer{};
  for (;;) {
    auto read = co_await pipe->read(buffer);
    if (read.status == runtime::PipeStatus::aborted) {
      // The writer's abort() has given the call's data up already: the
      // lane's end that follows is no clean end of the data.
      tracing::event(tracing::Level::debug, kLaneTarget, "byte-lane writer read failed",
                     {{"error", "byte lane aborted by its writer"}});
      break;
    }
    if (read.count == 0) break;
    streaming::LaneItem chunk(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read.count));
    const bool sent = co_await outgoing.send(std::move(chunk));
    if (!sent) break;
  }
  // Later writes fail with a broken pipe instead of filling a pipe nobody
  // reads.
  pipe->close_read();
}

}  // namespace

ByteLaneReader& ByteLaneReader::operator=(ByteLaneReader&& other) noexcept {
  if (this != &other) {
    if (pipe_) pipe_->close_read();
    pipe_ = std::move(other.pipe_);
  }
  return *this;
}

ByteLaneReader::~ByteLaneReader() {
  if (pipe_) pipe_->close_read();
}

asio::awaitable<Result<std::size_t, IoError>> ByteLaneReader::read_some(std::span<std::uint8_t> into) {
  auto read = co_await pipe_->read(into);
  if (read.status == runtime::PipeStatus::aborted) {
    co_return fail(IoError{IoError::Kind::connection_reset, "byte lane broken: the call failed"});
  }
  co_return read.count;
}

void ByteLaneReader::abort() {
  if (pipe_) pipe_->abort();
}

ByteLaneWriter& ByteLaneWriter::operator=(ByteLaneWriter&& other) noexcept {
  if (this != &other) {
    end();
    pipe_ = std::move(other.pipe_);
    abandon_ = std::move(other.abandon_);
  }
  return *this;
}

ByteLaneWriter::~ByteLaneWriter() { end(); }

void ByteLaneWriter::end() {
  if (!pipe_) return;
  if (abandon_) abandon_->end_accepted();
  pipe_->finish();
}

std::optional<IoError> ByteLaneWriter::unwritable() const {
  if (!abandon_) return std::nullopt;
  auto cause = abandon_->lost_cause();
  if (!cause) return std::nullopt;
  return IoError{IoError::Kind::broken_pipe, std::move(*cause)};
}

IoError ByteLaneWriter::closed_error() const {
  if (auto lost = unwritable()) return std::move(*lost);
  return IoError{IoError::Kind::broken_pipe, "byte lane closed"};
}

asio::awaitable<Result<void, IoError>> ByteLaneWriter::write(std::span<const std::uint8_t> bytes) {
  if (auto lost = unwritable()) co_return fail(std::move(*lost));
  if (abandon_) abandon_->accepted(bytes.size());
  const auto status = co_await pipe_->write(bytes);
  if (status != runtime::PipeStatus::ok) co_return fail(closed_error());
  co_return Result<void, IoError>{};
}

asio::awaitable<Result<LaneWrite, IoError>> ByteLaneWriter::write_unless(std::span<const std::uint8_t> bytes,
                                                                         runtime::OneshotReceiver<bool>& stop) {
  if (auto lost = unwritable()) co_return fail(std::move(*lost));
  // Only what the pipe takes is accepted: a write given up keeps the rest.
  const auto status = co_await pipe_->write_unless(bytes, stop, [this](std::size_t n) {
    if (abandon_) abandon_->accepted(n);
  });
  if (status == runtime::PipeStatus::stopped) co_return LaneWrite::stopped;
  if (status != runtime::PipeStatus::ok) co_return fail(closed_error());
  co_return LaneWrite::done;
}

void ByteLaneWriter::shutdown() { end(); }

void ByteLaneWriter::abort() { abort_handle().abort(); }

void ByteLaneAbort::abort() const {
  // The abandon first: the pipe's abort ends the lane, which must not reach
  // the ingress writer as the clean end of the data before the abandon.
  if (abandon_) abandon_->abandon();
  pipe_->abort();
}

ByteLane spawn_byte_lanes(const asio::any_io_executor& executor, runtime::Sender<streaming::LaneItem> outgoing,
                          streaming::ByteSource incoming, std::shared_ptr<streaming::IngressAbandon> abandon) {
  auto in = std::make_shared<runtime::BytePipe>(runtime::kBytePipeCapacity);
  auto out = std::make_shared<runtime::BytePipe>(runtime::kBytePipeCapacity);
  asio::co_spawn(executor, byte_lane_reader_task(std::move(incoming), in), asio::detached);
  asio::co_spawn(executor, byte_lane_writer_task(out, std::move(outgoing)), asio::detached);
  return ByteLane{ByteLaneReader(in), ByteLaneWriter(out, std::move(abandon))};
}

}  // namespace ze::rpc_transport
