/*
 * Moves file contents between the caller and a machine's filesystem over streaming calls, and
 * checks what it reads against the byte count in the reply. The entry points for collected reads
 * and for writes hand a coroutine to spawn_transport_call; it passes through nested layers, each
 * with its own tracing span, down to read_range or write_bytes_call, which make the call. A read
 * drains the chunk channel first and takes the reply second, since only the reply carries the
 * count. A write goes in a fixed order: chunk list, preflight, missing pieces, end of data, reply.
 * A streamed read keeps its open call in a FileRead between steps, while a directory listing is
 * one unary call.
 */
#include "sdk_core/guest/files.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "chunking/blake3.h"
#include "chunking/cdc.h"
#include "rpc_types/catalogue.h"
#include "runtime/select.h"
#include "sdk_core/client/reply.h"
#include "sdk_core/client/streaming.h"
#include "sdk_core/core_stream_steps.h"
#include "sdk_core/spawn_call.h"
#include "sdk_core/unary_op.h"
#include "support/utf8.h"

namespace ze::core::guest {
namespace cat = rpc::catalogue;
namespace asio = boost::asio;
using rpc_transport::StreamError;

namespace {

// The machine-level layers put their spans under the first target and the functions that open a
// streaming call use the other two, so a trace filter can tell the levels apart.
constexpr const char* kFsTarget = "ze_sdk_core::fs";
constexpr const char* kClientFsTarget = "ze_sdk_core::client::fs";
constexpr const char* kClientFsWriteTarget = "ze_sdk_core::client::fs::write";
// The most one ingress piece carries; every chunk is smaller.
constexpr std::size_t kMaxPiece = 1048576;

tracing::Span vm_span(const char* name, const char* target, uuid::Uuid id) {
  tracing::Span span(name, target, tracing::Level::debug, {"vm_id"});
  span.record("vm_id", id.hyphenated());
  return span;
}

// Used by the functions that open a streaming call, so the path is recorded once, on the innermost
// span, and not again on each layer around it.
tracing::Span path_span(const char* name, const char* target, uuid::Uuid id, const std::string& path) {
  tracing::Span span(name, target, tracing::Level::debug, {"vm_id", "path"});
  span.record("vm_id", id.hyphenated());
  span.record("path", path);
  return span;
}

// Gives a peer that breaks the call's rules and a failed local range or size check the same form:
// a protocol error of the stream, told apart by its text.
SdkError frame_error(std::string text) { return SdkError(sdk_error::Frame{StreamError::protocol(std::move(text))}); }

// A reply's value, or the call's failure as the caller sees it.
template <class S>
asio::awaitable<Result<S, SdkError>> reply_value(runtime::OneshotReceiver<rpc_transport::CallResult<S>>& receiver) {
  // Two results are unwrapped in turn. The outer one fails when the call broke before a reply
  // came, the inner one when a reply came and was itself an error, which becomes sdk_error::Rpc.
  auto reply = co_await await_reply<S>(receiver);
  if (!reply) co_return fail(sdk_error_from_stream(std::move(reply).error()));
  if (!*reply) co_return fail(SdkError(sdk_error::Rpc{std::move(reply->error())}));
  co_return std::move(**reply);
}

// A template because the collected and the streamed read have separate request types with the same
// fields. An empty length stays empty in the request and means a read to the end.
template <class R>
void fill_read(R& request, uuid::Uuid vm_id, std::string path, std::uint64_t offset,
               std::optional<std::uint64_t> length) {
  request.vm_id = vm_id.bytes();
  request.path = codec::PathBytes{std::move(path)};
  request.offset = offset;
  request.length = length;
}

asio::awaitable<Result<FileBytes, SdkError>> read_range(ClientInner& inner, uuid::Uuid vm_id, std::string path,
                                                       std::uint64_t offset, std::optional<std::uint64_t> length,
                                                       CancelWatch& cancel) {
  // Made while path still holds its text; fill_read takes the string by move further down.
  auto span = path_span("vm_fs_read_bytes", kClientFsTarget, vm_id, path);
  auto transport = co_await inner.transport(&cancel);
  if (!transport) co_return fail(std::move(transport).error());
  cat::VmFsReadBytes::Request request;
  fill_read(request, vm_id, std::move(path), offset, length);
  auto ends = call<cat::VmFsReadBytes>(*transport, request, &cancel);
  // The requested length doubles as the limit on what may arrive; without one the buffer takes
  // whatever the peer sends.
  ReadBuffer buffer(length);
  for (;;) {
    // first_ready gives the position of the source that became ready: 0 for the chunks, 1 for the
    // cancel. The wait stands before recv() because recv() is not given the cancel and would
    // otherwise sit through it on a quiet channel.
    if (co_await runtime::first_ready(std::nullopt, ends.bytes.chunks, cancel.receiver()) == 1) {
      co_return fail(CancelWatch::abandoned());
    }
    auto chunk = co_await ends.bytes.chunks.recv();
    // A closed channel ends the loop but does not say whether the read succeeded: a refused call
    // and a complete file both end up here, and the reply below decides.
    if (!chunk) break;
    // Dropping the ends on a failure ends the call.
    if (auto added = buffer.append(*chunk); !added) co_return fail(std::move(added).error());
  }
  auto reply = co_await reply_value(ends.reply);
  if (!reply) co_return fail(std::move(reply).error());
  // The count is compared with what arrived, not with the length asked for, so a range that runs
  // past the end of the file can succeed: asked for 100, sent 40 and reported 40 passes.
  co_return std::move(buffer).finish(reply->bytes_read);
}

// The reads of the machine-level layer, each in its own span around the
// next: a whole file is a range from 0 to the end, and text is a whole file.
asio::awaitable<Result<FileBytes, SdkError>> read_bytes_layer(ClientInner& inner, uuid::Uuid vm_id, std::string path,
                                                             std::uint64_t offset, std::optional<std::uint64_t> length,
                                                             CancelWatch& cancel) {
  auto span = vm_span("read_bytes", kFsTarget, vm_id);
  co_return co_await read_range(inner, vm_id, std::move(path), offset, length, cancel);
}

asio::awaitable<Result<FileBytes, SdkError>> read_layer(ClientInner& inner, uuid::Uuid vm_id, std::string path,
                                                       CancelWatch& cancel) {
  auto span = vm_span("read", kFsTarget, vm_id);
  co_return co_await read_bytes_layer(inner, vm_id, std::move(path), 0, std::nullopt, cancel);
}

// A write that stops once its call is opened abandons its data at once,
// without waiting for room: the stream is reset, never finished, so the
// guest cannot take a part for the file. The abandon comes before the lane
// goes, whose end alone would be the clean end of the data.
template <class Ends>
void abandon(Ends& ends) {
  ends.ingress_abandon->abandon();
  ends.lanes = {};
}

}  // namespace

// ---- reads ----

Result<void, SdkError> ReadBuffer::append(std::span<const std::uint8_t> chunk) {
  // Written as a subtraction so that no sum can overflow. It cannot wrap below zero, because this
  // check keeps the size at or under the limit. With a limit of 10 and 8 bytes held, a chunk of 2
  // fits and a chunk of 3 fails before a byte of it is stored.
  if (limit_ && chunk.size() > *limit_ - bytes_.size()) {
    return fail(frame_error("vm_fs_read_bytes received more than the " + std::to_string(*limit_) +
                            " bytes asked for"));
  }
  const std::size_t needed = bytes_.size() + chunk.size();
  // Growth takes the larger of the exact need and twice the capacity. With a capacity of 100 and
  // 90 bytes held, a chunk of 30 needs 120 and reserves 200, while a chunk of 150 needs 240 and
  // reserves 240.
  if (needed > bytes_.capacity()) {
    try {
      // Doubling keeps the appends linear; past half the limit, exactly.
      const std::size_t doubled =
          bytes_.capacity() > bytes_.max_size() / 2 ? needed : std::max(needed, 2 * bytes_.capacity());
      // Twice the capacity may be refused where the exact need still fits, so a failed allocation
      // is tried again with the smaller figure. Only a second failure, or a length beyond what a
      // vector can hold, reaches the outer catch and becomes an error result instead of an
      // exception.
      try {
        bytes_.reserve(doubled);
      } catch (const std::bad_alloc&) {
        bytes_.reserve(needed);
      }
    } catch (const std::exception& e) {
      return fail(frame_error("vm_fs_read_bytes buffer cannot grow past " + std::to_string(bytes_.size()) +
                              " bytes by " + std::to_string(chunk.size()) + ": " + e.what()));
    }
  }
  // The capacity already suffices, so this does not reallocate. Each failure above returns before
  // this point and leaves the collected bytes as they were.
  bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
  return {};
}

// Any difference is an error, too few bytes as well as too many, which is how a channel that
// closed early is noticed. The call consumes the buffer: on success its bytes are moved out.
Result<FileBytes, SdkError> ReadBuffer::finish(std::uint64_t bytes_read) && {
  if (bytes_read != bytes_.size()) {
    return fail(frame_error("vm_fs_read_bytes received " + std::to_string(bytes_.size()) + " bytes, expected " +
                            std::to_string(bytes_read)));
  }
  return std::move(bytes_);
}

// The layers below take ClientInner by plain reference, so the handle captured in the lambda has
// to last as long as the coroutine runs. The other entry points that use spawn_transport_call
// capture it for the same reason.
void read_bytes(const ClientHandle& client, uuid::Uuid vm_id, std::string path, std::uint64_t offset,
                std::optional<std::uint64_t> length, Completion<FileBytes> done) {
  spawn_transport_call(client, std::move(done), [client, vm_id, path = std::move(path), offset,
                               length](CancelWatch& cancel) mutable -> asio::awaitable<Result<FileBytes, SdkError>> {
    co_return co_await read_bytes_layer(*client, vm_id, std::move(path), offset, length, cancel);
  });
}

void read_all(const ClientHandle& client, uuid::Uuid vm_id, std::string path, Completion<FileBytes> done) {
  spawn_transport_call(client, std::move(done), [client, vm_id, path = std::move(path)](
                                                    CancelWatch& cancel) mutable -> asio::awaitable<Result<FileBytes, SdkError>> {
    co_return co_await read_layer(*client, vm_id, std::move(path), cancel);
  });
}

void read_to_string(const ClientHandle& client, uuid::Uuid vm_id, std::string path, Completion<std::string> done) {
  spawn_transport_call(client, std::move(done), [client, vm_id,
                               path = std::move(path)](CancelWatch& cancel) mutable -> asio::awaitable<Result<std::string, SdkError>> {
    auto span = vm_span("read_to_string", kFsTarget, vm_id);
    // path is passed as a copy because the error below still has to name it.
    auto bytes = co_await read_layer(*client, vm_id, path, cancel);
    if (!bytes) co_return fail(std::move(bytes).error());
    // The check runs over the whole file and not chunk by chunk, so a character split between two
    // chunks is not taken for a bad one.
    if (auto bad = validate_utf8(bytes->data(), bytes->size())) {
      co_return fail(SdkError(sdk_error::RemoteFileUtf8{std::move(path), *bad}));
    }
    co_return std::string(bytes->begin(), bytes->end());
  });
}

// The state behind a ReadStream. Each step() has one of three outcomes: a non-empty chunk, an
// empty optional for the end, or an error. Nothing is read ahead into this struct, so a chunk
// leaves the channel only when a step asks for it.
struct FileRead {
  ClientHandle client;  // reads run where its connections live
  std::optional<CallEnds<cat::VmFsReadStream>> ends;  // none once the read has ended
  // Bytes handed out so far, kept for the comparison with the reply's count.
  std::uint64_t received = 0;

  asio::awaitable<Result<std::optional<FileBytes>, SdkError>> step() {
    using T = std::optional<FileBytes>;
    // A step after the end, or after a failure, gives the end again without touching the finished
    // call.
    if (!ends) co_return T{};
    while (auto chunk = co_await ends->bytes.chunks.recv()) {
      // An empty chunk is skipped, so a caller never gets one and cannot mistake it for the end.
      if (chunk->empty()) continue;
      received += chunk->size();
      co_return T(std::move(*chunk));
    }
    // Only the reply tells a whole file from a broken or refused read.
    auto reply = co_await reply_value(ends->reply);
    // Cleared before the outcome is looked at, so an error is reported by one step only and the
    // next one gives the plain end.
    ends.reset();
    if (!reply) co_return fail(std::move(reply).error());
    // The chunks have already been given out by now, so a caller must not treat them as a complete
    // file until a step has returned the end: 300 bytes received against 400 reported fails here,
    // after all 300 were delivered.
    if (reply->bytes_read != received) {
      co_return fail(frame_error("vm_fs_read_stream received " + std::to_string(received) + " bytes, expected " +
                                 std::to_string(reply->bytes_read)));
    }
    co_return T{};
  }
};

// Success means only that the call was opened. No chunk or reply is awaited here, so a missing
// path shows up in a later step() and not in `done`.
void read_stream(const ClientHandle& client, uuid::Uuid vm_id, std::string path, std::uint64_t offset,
                 std::optional<std::uint64_t> length, Completion<std::unique_ptr<ReadStream>> done) {
  using T = std::unique_ptr<ReadStream>;
  spawn_transport_call(client, std::move(done), [client, vm_id, path = std::move(path), offset,
                                       length](CancelWatch&) mutable -> asio::awaitable<Result<T, SdkError>> {
    auto span = path_span("vm_fs_read_stream", kClientFsTarget, vm_id, path);
    cat::VmFsReadStream::Request request;
    fill_read(request, vm_id, std::move(path), offset, length);
    auto state = std::make_shared<FileRead>();
    state->client = client;
    // Unlike the collected read, this call is not given the cancel watch: it goes on after this
    // coroutine has returned, and its ends live in the state that the stream holds.
    state->ends.emplace(call<cat::VmFsReadStream>(client->built_transport(), request));
    co_return std::make_unique<ReadStream>(std::move(state));
  });
}

// ---- listings ----

RemoteDirEntry join_remote_path(std::string_view directory, rpc::Entry entry) {
  RemoteDirEntry out;
  // "/etc" with "hosts" and "/etc/" with "hosts" both give "/etc/hosts"; an empty directory with
  // "hosts" gives "hosts". The name is copied into the path, since it is moved into out.name only
  // afterwards.
  if (entry.name.starts_with('/') || directory.empty()) {
    out.path = entry.name;
  } else if (directory.ends_with('/')) {
    out.path = std::string(directory) + entry.name;
  } else {
    out.path = std::string(directory) + "/" + entry.name;
  }
  // The file-type bits of a POSIX mode, in octal. A mode of 0100644 masks to 0100000 and is a
  // file; a symbolic link's 0120777 masks to 0120000 and is listed as other. Permission bits play
  // no part.
  constexpr std::uint32_t kTypeMask = 0170000;
  constexpr std::uint32_t kRegular = 0100000;
  out.kind = entry.is_dir ? RemoteEntryKind::directory
             : (entry.mode & kTypeMask) == kRegular ? RemoteEntryKind::file
                                                    : RemoteEntryKind::other;
  out.name = std::move(entry.name);
  out.size = entry.size;
  out.mode = entry.mode;
  out.mtime_ns = entry.mtime_ns;
  return out;
}

void read_dir(const ClientHandle& client, uuid::Uuid vm_id, std::string path,
              Completion<std::vector<RemoteDirEntry>> done) {
  cat::VmFsList::Request request;
  request.vm_id = vm_id.bytes();
  // Copied, not moved, because the reply handler below needs the same path to join with each name.
  request.path = codec::PathBytes{path};
  unary_call_transport_first<cat::VmFsList>(
      client, machines::machine_op_span("read_dir", kFsTarget, vm_id, tracing::Level::debug), std::move(request),
      [path = std::move(path)](auto&& reply) {
        std::vector<RemoteDirEntry> entries;
        entries.reserve(reply.entries.size());
        for (auto& entry : reply.entries) entries.push_back(join_remote_path(path, std::move(entry)));
        return entries;
      },
      std::move(done));
}

// ---- writes ----

Result<std::vector<WriteChunk>, SdkError> write_bytes_chunks(std::span<const std::uint8_t> content) {
  std::vector<WriteChunk> chunks;
  // cdc_split reports each chunk as an offset and a length, and an error returned from the
  // callback comes back as its result. The range is checked before content.subspan, whose
  // behaviour is undefined for a range outside the span.
  auto walked = cdc_split<SdkError>(content, kCdcParams,
                                    [&](std::uint64_t offset, std::uint64_t length) -> Result<void, SdkError> {
                                      // Compared this way round so that the sum below cannot wrap:
                                      // an offset 10 below the maximum with a length of 20 fails
                                      // here, where a wrapped end would look small and pass the
                                      // size check.
                                      if (length > std::numeric_limits<std::uint64_t>::max() - offset) {
                                        return fail(frame_error("vm_fs_write_bytes CDC chunk range overflow"));
                                      }
                                      const std::uint64_t end = offset + length;
                                      if (end > content.size()) {
                                        return fail(frame_error("vm_fs_write_bytes CDC chunk range " +
                                                                std::to_string(offset) + ".." + std::to_string(end) +
                                                                " exceeds file size"));
                                      }
                                      chunks.push_back(WriteChunk{offset, length, blake3(content.subspan(offset, length))});
                                      return {};
                                    });
  if (!walked) return fail(std::move(walked).error());
  return chunks;
}

// The checks build on each other: the index before the chunk is read, the overflow before the end
// is computed, the end before the view is made. For 100 bytes of content, a chunk at offset 90
// with length 20 ends at 110 and is refused. The view is good only while content stays alive and
// unchanged.
Result<std::span<const std::uint8_t>, SdkError> write_bytes_chunk_lookup(std::span<const std::uint8_t> content,
                                                                       std::span<const WriteChunk> chunks,
                                                                       std::uint32_t index) {
  if (index >= chunks.size()) {
    return fail(frame_error("vm_fs_write_bytes missing chunk index " + std::to_string(index) + " is out of bounds"));
  }
  const WriteChunk& chunk = chunks[index];
  if (chunk.length > std::numeric_limits<std::uint64_t>::max() - chunk.offset) {
    return fail(frame_error("vm_fs_write_bytes chunk range overflows usize"));
  }
  const std::uint64_t end = chunk.offset + chunk.length;
  if (end > content.size()) {
    return fail(frame_error("vm_fs_write_bytes chunk range " + std::to_string(chunk.offset) + ".." +
                            std::to_string(end) + " exceeds file size"));
  }
  return content.subspan(chunk.offset, chunk.length);
}

// Marks each index as it is seen, so one pass finds repeats in any order. With 3 chunks, the list
// 2, 0, 2 marks 2 and 0 and fails on the second 2. The bounds test has to come first, because
// asked[index] does no checking of its own. An empty list passes: the guest then lacks nothing.
Result<void, SdkError> check_preflight_indices(std::span<const std::uint32_t> missing, std::size_t chunk_count) {
  std::vector<bool> asked(chunk_count, false);
  for (const std::uint32_t index : missing) {
    if (index >= chunk_count) {
      return fail(frame_error("vm_fs_write_bytes missing chunk index " + std::to_string(index) + " is out of bounds"));
    }
    if (asked[index]) {
      return fail(frame_error("vm_fs_write_bytes preflight names chunk index " + std::to_string(index) + " twice"));
    }
    asked[index] = true;
  }
  return {};
}

namespace {

// "vm.fs.write_bytes": the chunks, the preflight, the missing pieces, the
// reply.
asio::awaitable<Result<std::uint64_t, SdkError>> write_bytes_call(ClientInner& inner, uuid::Uuid vm_id,
                                                                 std::string path, FileBytes content,
                                                                 std::optional<std::uint32_t> mode,
                                                                 CancelWatch& cancel) {
  auto span = path_span("vm_fs_write_bytes", kClientFsWriteTarget, vm_id, path);
  // Splitting and hashing come before the transport is asked for, so a failure here leaves no call
  // to undo.
  auto chunks = write_bytes_chunks(content);
  if (!chunks) co_return fail(std::move(chunks).error());
  auto transport = co_await inner.transport(&cancel);
  if (!transport) co_return fail(std::move(transport).error());
  cat::VmFsWriteBytes::Request request;
  request.vm_id = vm_id.bytes();
  request.path = codec::PathBytes{std::move(path)};
  request.mode = mode;
  request.size = content.size();
  // Copied into the request, because the list is needed again to turn the preflight's indices into
  // byte ranges.
  request.chunks = *chunks;
  auto ends = call<cat::VmFsWriteBytes>(*transport, request, &cancel);
  // Refers into ends.lanes, which abandon() replaces, so the lane must not be used after an
  // abandon; the paths that call it return straight away.
  auto& ingress = ends.lanes[0];
  // The contents are owed from here on, an exit's wait included, until
  // their end is queued behind the last piece: all of them until the
  // preflight names the chunks the guest lacks.
  rpc_transport::streaming::InputHold held(ends.ingress_abandon, content.size());
  // Nothing goes out before the preflight.
  if (co_await runtime::first_ready(std::nullopt, ends.preflight, cancel.receiver()) == 1) {
    abandon(ends);
    co_return fail(CancelWatch::abandoned());
  }
  auto preflight = co_await reply_value(ends.preflight);
  if (!preflight) {
    abandon(ends);
    co_return fail(std::move(preflight).error());
  }
  // A chunk is sent once at most, so the whole list is checked first.
  auto checked = check_preflight_indices(preflight->missing_indices, chunks->size());
  if (!checked) {
    abandon(ends);
    co_return fail(std::move(checked).error());
  }
  std::uint64_t missing = 0;
  for (const std::uint32_t index : preflight->missing_indices) missing += (*chunks)[index].length;
  // Narrows the hold from the whole content to what will really be sent. With chunks of 300, 200
  // and 500 bytes and indices 0 and 2 missing, it drops from 1000 to 800. The indices were checked
  // above, so the sum can index the list directly and counts no chunk twice.
  held.set_bytes(missing);
  for (const std::uint32_t index : preflight->missing_indices) {
    auto bytes = write_bytes_chunk_lookup(content, *chunks, index);
    if (!bytes) {
      abandon(ends);
      co_return fail(std::move(bytes).error());
    }
    // A chunk above kMaxPiece would be cut up: 2500000 bytes make pieces of 1048576, 1048576 and
    // 402848. A smaller chunk goes out as one piece, and an empty one sends nothing.
    for (std::size_t at = 0; at < bytes->size(); at += kMaxPiece) {
      const auto piece = bytes->subspan(at, std::min(kMaxPiece, bytes->size() - at));
      // A cancel while the piece waits for room queues nothing, then or
      // later.
      rpc_transport::streaming::LaneItem item(piece.begin(), piece.end());
      // Counted before it is queued, and taken back if it is not.
      ends.ingress_abandon->accepted(piece.size());
      const runtime::SendUnless sent = co_await ingress.send_unless(item, cancel.receiver());
      // Both outcomes other than sent leave the piece unqueued, so the tally keeps only pieces
      // that really went into the lane.
      if (sent != runtime::SendUnless::sent) ends.ingress_abandon->withdrawn(piece.size());
      if (sent == runtime::SendUnless::stopped) {
        abandon(ends);
        co_return fail(CancelWatch::abandoned());
      }
      if (sent == runtime::SendUnless::closed) {
        co_return fail(frame_error("vm_fs_write_bytes ingress channel closed before EOS"));
      }
    }
  }
  // The end is counted before the lane is dropped, as each piece is counted before it is queued.
  // The hold is released last, once nothing more is owed, and so does not cover the wait for the
  // reply.
  ends.ingress_abandon->end_accepted();
  ingress = {};  // the clean end of the data
  held.reset();
  // A cancel while the guest writes the file lets the call go, and with it
  // what the stream still had to send.
  if (co_await runtime::first_ready(std::nullopt, ends.reply, cancel.receiver()) == 1) {
    // Only the stream is abandoned here, without the helper, because the lane was already given up
    // above.
    ends.ingress_abandon->abandon();
    co_return fail(CancelWatch::abandoned());
  }
  auto reply = co_await reply_value(ends.reply);
  if (!reply) co_return fail(std::move(reply).error());
  co_return reply->bytes_written;
}

// The writes of the machine-level layer, each in its own span around the
// next: text is its UTF-8 bytes, and a write without a mode leaves it out.
asio::awaitable<Result<std::uint64_t, SdkError>> write_with_mode_layer(ClientInner& inner, uuid::Uuid vm_id,
                                                                      std::string path, FileBytes content,
                                                                      std::optional<std::uint32_t> mode,
                                                                      CancelWatch& cancel) {
  auto span = vm_span("write_with_mode", kFsTarget, vm_id);
  co_return co_await write_bytes_call(inner, vm_id, std::move(path), std::move(content), mode, cancel);
}

asio::awaitable<Result<std::uint64_t, SdkError>> write_layer(ClientInner& inner, uuid::Uuid vm_id, std::string path,
                                                            FileBytes content, CancelWatch& cancel) {
  auto span = vm_span("write", kFsTarget, vm_id);
  co_return co_await write_with_mode_layer(inner, vm_id, std::move(path), std::move(content), std::nullopt, cancel);
}

}  // namespace

// The content is handed down by move until write_bytes_call holds it as its own parameter. The
// chunk views there point into that parameter, so they stay valid across its waits.
void write_with_mode(const ClientHandle& client, uuid::Uuid vm_id, std::string path, FileBytes content,
                     std::optional<std::uint32_t> mode, Completion<std::uint64_t> done) {
  spawn_transport_call(client, std::move(done), [client, vm_id, path = std::move(path), content = std::move(content),
                                  mode](CancelWatch& cancel) mutable -> asio::awaitable<Result<std::uint64_t, SdkError>> {
    co_return co_await write_with_mode_layer(*client, vm_id, std::move(path), std::move(content), mode, cancel);
  });
}

void write_string(const ClientHandle& client, uuid::Uuid vm_id, std::string path, std::string contents,
                  Completion<std::uint64_t> done) {
  spawn_transport_call(client, std::move(done), [client, vm_id, path = std::move(path), contents = std::move(contents)](
                                  CancelWatch& cancel) mutable -> asio::awaitable<Result<std::uint64_t, SdkError>> {
    auto span = vm_span("write_string", kFsTarget, vm_id);
    // Copies byte for byte by the string's length, so embedded zero bytes are written too. The
    // text is not checked for valid UTF-8 here, unlike in read_to_string.
    FileBytes bytes(contents.begin(), contents.end());
    co_return co_await write_layer(*client, vm_id, std::move(path), std::move(bytes), cancel);
  });
}

}  // namespace ze::core::guest

// The streams of this file, instantiated once here.
template class ze::core::CoreStream<ze::core::guest::FileBytes, ze::core::guest::FileRead>;
