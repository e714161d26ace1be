// A byte lane: a plain byte reader and writer over a call's chunk channels,
// for TCP port forwards and the machine console.
//
// Two 64 KiB pipes and two small tasks join them: the reader task writes
// each incoming chunk into the incoming pipe, the writer task cuts what the
// caller writes into chunks of at most 16 KiB for the outgoing lane.
// Back-pressure runs end to end: a reader that does not read fills the pipe,
// then the call's byte channel, then the server's flow control.
//
// Ends: the reader sees the end of data after the last byte when the call
// ended cleanly, and an error when it broke, so that a forwarded TCP
// connection is aborted, never closed as if complete. Likewise a writer that
// is aborted resets the call's stream at once, through the call's
// IngressAbandon, instead of finishing it.
//
// Thread contract: the reader and the writer may be used from two tasks at
// once; each by one task at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <boost/asio/any_io_executor.hpp>

#include "rpc_transport/streaming/ingress_abandon.h"
#include "rpc_transport/streaming/sinks.h"

namespace ze::runtime {
class BytePipe;
}

namespace ze::rpc_transport {

class ByteLaneReader {
 public:
  explicit ByteLaneReader(std::shared_ptr<runtime::BytePipe> pipe) : pipe_(std::move(pipe)) {}
  ByteLaneReader(ByteLaneReader&&) noexcept = default;
  ByteLaneReader& operator=(ByteLaneReader&&) noexcept;
  ~ByteLaneReader();

  // At least one byte, waiting for it; 0 at the clean end of the data; a
  // connection_reset error when the call broke.
  boost::asio::awaitable<Result<std::size_t, IoError>> read_some(std::span<std::uint8_t> into);
  // Breaks the incoming data from any thread: a pending read and every
  // later one fail, and the call loses its reader.
  void abort();

 private:
  std::shared_ptr<runtime::BytePipe> pipe_;
};

// How a write_unless() ended without an I/O error.
enum class LaneWrite : std::uint8_t { done, stopped };

// The writer's abort() without the writer: for whoever must give the data
// up while another task uses the writer (a write waiting for room).
class ByteLaneAbort {
 public:
  ByteLaneAbort(std::shared_ptr<runtime::BytePipe> pipe, std::shared_ptr<streaming::IngressAbandon> abandon)
      : pipe_(std::move(pipe)), abandon_(std::move(abandon)) {}

  // As ByteLaneWriter::abort(), from any thread; a write waiting for room
  // ends with a broken_pipe error.
  void abort() const;

 private:
  std::shared_ptr<runtime::BytePipe> pipe_;
  std::shared_ptr<streaming::IngressAbandon> abandon_;
};

class ByteLaneWriter {
 public:
  // `abandon` is the call's (may be null where no call stands behind the
  // lane): abort() gives the call's data up through it.
  ByteLaneWriter(std::shared_ptr<runtime::BytePipe> pipe, std::shared_ptr<streaming::IngressAbandon> abandon)
      : pipe_(std::move(pipe)), abandon_(std::move(abandon)) {}
  ByteLaneWriter(ByteLaneWriter&&) noexcept = default;
  ByteLaneWriter& operator=(ByteLaneWriter&&) noexcept;
  // Dropping the writer ends the data as shutdown() does.
  ~ByteLaneWriter();

  // Every byte, waiting for room; a broken_pipe error once the call has
  // ended (or after shutdown() or abort()). Once nothing more can reach the
  // server (the call's stream lost: reset, stopped by the server, its
  // session closed), fails at once with the cause and takes nothing.
  boost::asio::awaitable<Result<void, IoError>> write(std::span<const std::uint8_t> bytes);
  // As write(), but gives up once `stop` (a caller's cancel) is ready:
  // `stopped`, and the bytes the lane had not taken by then are never sent.
  boost::asio::awaitable<Result<LaneWrite, IoError>> write_unless(std::span<const std::uint8_t> bytes,
                                                                  runtime::OneshotReceiver<bool>& stop);
  // The end of the data: what was written is sent on, then the server sees
  // the end of the client's side.
  void shutdown();
  // The data is broken: what is buffered is dropped and the call's stream is
  // reset at once, with whatever it still had to send.
  void abort();
  // A handle that does what abort() does, kept apart from the writer.
  ByteLaneAbort abort_handle() const { return ByteLaneAbort(pipe_, abandon_); }
  // The call's handle (null where no call stands behind the lane), for a
  // write or close under way to hold its input by (streaming::InputHold).
  const std::shared_ptr<streaming::IngressAbandon>& ingress() const { return abandon_; }

 private:
  // The end of the data, told to the call's backlog too.
  void end();
  std::optional<IoError> unwritable() const;
  IoError closed_error() const;

  std::shared_ptr<runtime::BytePipe> pipe_;
  std::shared_ptr<streaming::IngressAbandon> abandon_;
};

struct ByteLane {
  ByteLaneReader reader;
  ByteLaneWriter writer;
};

// Takes the call's outgoing lane sender, its incoming byte source and its
// ingress abandon handle, starts the two tasks detached on `executor` and
// returns at once.
ByteLane spawn_byte_lanes(const boost::asio::any_io_executor& executor,
                          runtime::Sender<streaming::LaneItem> outgoing, streaming::ByteSource incoming,
                          std::shared_ptr<streaming::IngressAbandon> abandon);

}  // namespace ze::rpc_transport
