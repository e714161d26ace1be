/*
 * Fills a buffer from a QUIC stream by repeated partial reads, mapping transport errors to the
 * IoError kinds its failures carry.
 */
#include "rpc_transport/stream_io.h"

namespace ze::rpc_transport {

IoError io_error_from(const quic::Error& error) {
  switch (error.code) {
    // These three codes share one kind, so only the message still tells them apart.
    case quic::ErrorCode::stream_reset:
    case quic::ErrorCode::connection_closed:
    case quic::ErrorCode::session_closed:
      return IoError{IoError::Kind::connection_reset, error.message};
    case quic::ErrorCode::timeout: return IoError{IoError::Kind::timed_out, error.message};
    case quic::ErrorCode::stream_stopped: return IoError{IoError::Kind::broken_pipe, error.message};
    default: return IoError{IoError::Kind::other, error.message};
  }
}

boost::asio::awaitable<Result<void, ReadFailure>> read_exact(quic::RecvStream& recv, std::span<std::uint8_t> into) {
  std::size_t got = 0;
  // An empty buffer succeeds without touching the stream.
  while (got < into.size()) {
    auto n = co_await recv.read_some(into.subspan(got));
    if (!n) co_return fail(ReadFailure{got, io_error_from(n.error())});
    // The span passed is never empty, so zero means the stream ended: for 10 bytes wanted, reads
    // of 4 then 0 fail with got = 4, while got = 0 means it ended before the first byte.
    if (*n == 0) co_return fail(ReadFailure{got, IoError{IoError::Kind::unexpected_eof, "early eof"}});
    got += *n;
  }
  co_return Result<void, ReadFailure>{};
}

}  // namespace ze::rpc_transport
