// Exact reads on a stream's receive half, telling a clean end of the stream
// from a failure.
#pragma once

#include <cstdint>
#include <span>

#include "rpc_transport/errors.h"
#include "rpc_transport/quic/client.h"

namespace ze::rpc_transport {

// Why an exact read did not fill its buffer.
struct ReadFailure {
  std::size_t got;  // bytes read before the failure
  IoError error;    // unexpected_eof ("early eof") when the stream ended
};

// Reads until `into` is full; never reads beyond it.
boost::asio::awaitable<Result<void, ReadFailure>> read_exact(quic::RecvStream& recv, std::span<std::uint8_t> into);

IoError io_error_from(const quic::Error& error);

}  // namespace ze::rpc_transport
