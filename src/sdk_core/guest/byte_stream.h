// A raw two-way byte connection into a machine (a TCP port inside it, or
// its console): a writer that callers take turns on, and a reader that is
// handed out once, as a stream of chunks.
//
// The session sits over a byte lane of a streaming call. Closing it drops
// an untaken reader and ends the sending direction; a reader already taken
// runs on until the far end closes. The connection itself (the call, its
// direct transport) lives as long as the lane's tasks, so it goes with the
// session and its output.
//
// Thread contract: every function from any thread; the work runs on the
// runtime and reports through its completion.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk_core/completion.h"
#include "sdk_core/shared_stream.h"

namespace ze::rpc_transport {
struct ByteLane;
}

namespace ze::core::guest {

using Bytes = std::vector<std::uint8_t>;

class ByteSession;

// What a write or a send found: done, or the session already closed.
enum class SessionWrite : std::uint8_t { done, closed };

// Owns `lane` from now on.
std::shared_ptr<ByteSession> new_byte_session(rpc_transport::ByteLane lane);

// Writes every byte of `data` after the writes that came first; an empty
// `data` writes nothing. A write that fails (the call has ended) is the
// internal error "byte-stream write failed: {}". A write whose caller
// cancels while it waits (behind an earlier write, or for room) sends none
// of the bytes it had not handed on by then.
void byte_session_write(const std::shared_ptr<ByteSession>& session, Bytes data, Completion<SessionWrite> done);

// Drops the reader if nobody took it, waits for a write in progress, then
// ends the sending direction. A second close does nothing. Given up while
// it waits for that write, the close gives the data up: the call's stream
// is reset at once.
void byte_session_close(const std::shared_ptr<ByteSession>& session, Completion<std::monostate> done);

// The reader as a source of chunks of at most 16 KiB, each what one read
// gave; nothing once taken or closed. The source ends at the clean end of
// the data and fails with the internal error "byte-stream read failed: {}"
// when the connection broke, so that truncated data never looks complete.
std::unique_ptr<StreamSource<Bytes>> byte_session_take_output(const std::shared_ptr<ByteSession>& session);

}  // namespace ze::core::guest
