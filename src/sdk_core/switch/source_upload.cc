#include "sdk_core/switch/source_upload.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <variant>
#include <vector>

#include "chunking/blake3.h"
#include "chunking/cdc.h"
#include "rpc_types/catalogue.h"
#include "rpc_types/ops/ingest.h"
#include "runtime/blocking_pool.h"
#include "runtime/channel.h"
#include "runtime/oneshot.h"
#include "runtime/select.h"
#include "runtime/semaphore.h"
#include "sdk_core/client/reply.h"
#include "sdk_core/client/streaming.h"
#include "support/saturating.h"
#include "support/utf8.h"
#include "tracing/tracing.h"

namespace ze::core::upload {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using rpc_transport::StreamError;
using rpc_transport::streaming::LaneItem;
using Ingest = rpc::catalogue::Ingest;

constexpr std::size_t kReadBuffer = 1 << 20;
constexpr std::size_t kFlushThreshold = 524288;
constexpr std::size_t kPresenceQueue = 8;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

SdkError protocol(std::string text) { return SdkError(sdk_error::Frame{StreamError::protocol(std::move(text))}); }

SdkError io_error(std::vector<std::string> command, int error) {
  return SdkError(sdk_error::LocalCommandIo{std::move(command), std::strerror(error)});
}

// A file descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A file being read. The producer and the pool's job on it share it: a
// job still running when the upload is abandoned keeps the descriptor and
// the buffer it reads into until it returns.
struct OpenFile {
  Fd fd;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kReadBuffer);
};

// The text of a pool job that gave no outcome (it threw, or the runtime
// is stopping).
constexpr const char* kBackgroundFailed = "background task failed";

SdkError io_text(std::vector<std::string> command, std::string text) {
  return SdkError(sdk_error::LocalCommandIo{std::move(command), std::move(text)});
}

struct ChunkRecord {
  ChunkPiece piece;  // a view of the chunker's buffer, no copy
  Blake3Digest digest{};
  std::uint64_t sequence = 0;
};

struct Batch {
  std::vector<ChunkRecord> records;
  runtime::Semaphore::Permits permits;
};
struct FileDone {};
using QueueItem = std::variant<Batch, FileDone>;

// What the producer, the resolver and the cancel watch share; lives in
// cas_call's frame, which outlives all three.
struct Upload {
  Upload(CallEnds<Ingest>& call, std::string dir, std::vector<std::string> files, const UploadSink& sink,
         UploadProgress progress, CancelWatch* cancel)
      : call(call), dir(std::move(dir)), files(std::move(files)), sink(sink), progress(progress), cancel(cancel) {
    auto [tx, rx] = runtime::make_channel<QueueItem>(kPresenceQueue);
    queue_tx = std::move(tx);
    queue_rx = std::move(rx);
    auto [done_tx, done_rx_] = runtime::make_oneshot<bool>();
    finished_tx = std::move(done_tx);
    finished_rx = std::move(done_rx_);
    auto [failed_tx_, failed_rx_] = runtime::make_oneshot<bool>();
    failed_tx = std::move(failed_tx_);
    failed = std::move(failed_rx_);
  }

  CallEnds<Ingest>& call;
  std::string dir;
  std::vector<std::string> files;
  const UploadSink& sink;
  UploadProgress progress;
  CancelWatch* cancel;  // may be null
  runtime::Semaphore budget{kInFlightPermits};
  runtime::Sender<QueueItem> queue_tx;
  runtime::Receiver<QueueItem> queue_rx;
  runtime::OneshotSender<bool> finished_tx;
  runtime::OneshotReceiver<bool> finished_rx;
  runtime::OneshotSender<bool> failed_tx;
  // Ready once the upload has failed (a cancel included): every wait of the
  // producer and the resolver watches it beside what it waits for.
  runtime::OneshotReceiver<bool> failed;
  int running = 2;  // the producer and the resolver
  std::optional<SdkError> error;
  // Producer counters.
  std::uint64_t next_sequence = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t entries_sent = 0;
  // Resolver: whether any chunk of the file being resolved was sent.
  bool file_uploaded = false;

  void report() {
    if (sink) sink(progress);
  }

  // The first failure wins and ends the whole upload at once: the call's
  // data is abandoned (the stream is reset, never finished, and nothing it
  // still holds is written), the budget refuses further batches, and the
  // producer and the resolver stop where they wait.
  void fail_with(SdkError failure) {
    if (error) return;
    error = std::move(failure);
    call.ingress_abandon->abandon();
    budget.close();
    failed_tx.send(true);
  }

  void side_done() {
    if (--running == 0) finished_tx.send(true);
  }
};

// What a side that stopped at the upload's failure returns. Never seen:
// the first failure is the upload's outcome.
SdkError stopped() { return protocol("upload_source stopped after its first failure"); }

// Every await below takes named values only: g++ 12 mishandles temporaries
// that live across a co_await.
asio::awaitable<Result<void, SdkError>> send_ingest_frame(Upload& up, const rpc::UploadFrame& frame) {
  codec::Buffer bytes;
  if (auto encoded = codec::encode_versioned(frame, bytes); !encoded) {
    co_return fail(SdkError(sdk_error::Frame{StreamError(rpc_transport::stream_error::Encode{encoded.error()})}));
  }
  LaneItem item(std::move(bytes));
  const runtime::SendUnless sent = co_await up.call.lanes[0].send_unless(item, up.failed);
  if (sent == runtime::SendUnless::stopped) co_return fail(stopped());
  if (sent == runtime::SendUnless::closed) {
    co_return fail(protocol("upload_source refs channel closed before EOS"));
  }
  co_return Result<void, SdkError>{};
}

// Puts an item into the presence queue, waiting for room.
asio::awaitable<Result<void, SdkError>> queue_item(Upload& up, QueueItem& item) {
  const runtime::SendUnless sent = co_await up.queue_tx.send_unless(item, up.failed);
  if (sent == runtime::SendUnless::stopped) co_return fail(stopped());
  if (sent == runtime::SendUnless::closed) {
    co_return fail(protocol("upload_source presence resolver stopped before finish"));
  }
  co_return Result<void, SdkError>{};
}

asio::awaitable<Result<void, SdkError>> send_file_marker(Upload& up) {
  QueueItem marker(FileDone{});
  auto queued = co_await queue_item(up, marker);
  co_return queued;
}

Result<void, SdkError> record_upload_entry(Upload& up, ChunkPiece piece, std::vector<ChunkRecord>& pending,
                                           std::uint64_t& file_bytes) {
  const std::uint64_t length = piece.bytes.size();
  if (up.next_sequence == kMax || file_bytes > kMax - length) {
    return fail(protocol("upload_source chunk arithmetic overflow"));
  }
  ChunkRecord record{std::move(piece), {}, up.next_sequence++};
  record.digest = blake3(record.piece.bytes);
  file_bytes += length;
  pending.push_back(std::move(record));
  return {};
}

asio::awaitable<Result<void, SdkError>> flush_chunk_batch(Upload& up, std::vector<ChunkRecord>& pending,
                                                          std::size_t count) {
  Batch batch;
  batch.records.assign(std::make_move_iterator(pending.begin()),
                       std::make_move_iterator(pending.begin() + static_cast<std::ptrdiff_t>(count)));
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count));
  std::uint64_t bytes = 0;
  for (const auto& r : batch.records) bytes += r.piece.bytes.size();
  const std::size_t wanted = batch_permits(bytes);
  auto permits = co_await up.budget.acquire(wanted);
  if (!permits) co_return fail(protocol("upload_source in-flight budget closed before finish"));
  batch.permits = std::move(*permits);

  rpc::upload_frame::Chunks chunks;
  chunks.refs.refs.reserve(batch.records.size());
  for (const auto& r : batch.records) {
    chunks.refs.refs.push_back(rpc::ChunkRef{r.sequence, r.piece.offset, r.piece.bytes.size(), r.digest});
  }
  const rpc::UploadFrame frame(std::move(chunks));
  auto sent = co_await send_ingest_frame(up, frame);
  if (!sent) co_return sent;
  QueueItem item(std::move(batch));
  auto queued = co_await queue_item(up, item);
  co_return queued;
}

// Flushes full batches, then (at the end of a file) what is left.
asio::awaitable<Result<void, SdkError>> flush_pending(Upload& up, std::vector<ChunkRecord>& pending, bool all) {
  while (pending.size() >= kBatchChunks) {
    auto flushed = co_await flush_chunk_batch(up, pending, kBatchChunks);
    if (!flushed) co_return flushed;
  }
  if (all && !pending.empty()) {
    auto flushed = co_await flush_chunk_batch(up, pending, pending.size());
    if (!flushed) co_return flushed;
  }
  co_return Result<void, SdkError>{};
}

// Opens the listed file on the blocking pool (see open_listed_file).
asio::awaitable<Result<std::shared_ptr<OpenFile>, SdkError>> open_on_pool(std::shared_ptr<const Fd> root,
                                                                         const std::string& rel,
                                                                         const struct stat& listed) {
  using Opened = Result<std::shared_ptr<OpenFile>, SdkError>;
  auto opening = runtime::run_blocking([root, rel, listed]() -> Opened {
    auto fd = open_listed_file(root->get(), rel, listed);
    if (!fd) return fail(std::move(fd).error());
    auto file = std::make_shared<OpenFile>();
    file->fd = Fd(*fd);
    return file;
  });
  auto opened = co_await std::move(opening);
  if (!opened) co_return fail(io_text({"open", rel}, kBackgroundFailed));
  co_return std::move(*opened);
}

// One read into the file's buffer on the blocking pool: the byte count, or
// -errno.
asio::awaitable<std::optional<ssize_t>> read_on_pool(std::shared_ptr<OpenFile> file) {
  auto reading = runtime::run_blocking([file] {
    for (;;) {
      const ssize_t n = ::read(file->fd.get(), file->buffer.data(), file->buffer.size());
      if (n >= 0) return n;
      if (errno != EINTR) return static_cast<ssize_t>(-errno);
    }
  });
  auto n = co_await std::move(reading);
  co_return n;
}

// The open and each read run on the runtime's blocking pool, never on this
// worker: a file on a mount that stalls holds a pool thread, not every call
// of the client. An abandoned upload stops between two reads.
asio::awaitable<Result<void, SdkError>> upload_regular(Upload& up, std::shared_ptr<const Fd> root,
                                                       const std::string& rel, const struct stat& listed) {
  // The entry is announced before its file is opened.
  const rpc::UploadFrame entry(rpc::upload_frame::File{rpc::UploadFile{rel, listed.st_mode, std::nullopt}});
  auto sent = co_await send_ingest_frame(up, entry);
  if (!sent) co_return sent;
  up.entries_sent = saturating_add(up.entries_sent, 1);

  auto opening = open_on_pool(std::move(root), rel, listed);
  auto opened = co_await std::move(opening);
  if (!opened) co_return fail(std::move(opened).error());
  const std::shared_ptr<OpenFile> file = std::move(*opened);

  StreamingChunker chunker(kCdcParams, kFlushThreshold);
  std::vector<ChunkRecord> pending;
  pending.reserve(kBatchChunks);
  std::uint64_t file_bytes = 0;
  for (;;) {
    if (up.error) co_return fail(stopped());
    auto reading = read_on_pool(file);
    auto n = co_await std::move(reading);
    if (!n) co_return fail(io_text({"read"}, kBackgroundFailed));
    if (*n < 0) co_return fail(io_error({"read"}, static_cast<int>(-*n)));
    const auto count = static_cast<std::size_t>(*n);
    if (count > file->buffer.size()) co_return fail(io_text({"read"}, "stream read exceeded frame buffer"));
    const bool end = count == 0;
    auto pieces = end ? chunker.finish() : chunker.push(std::span(file->buffer.data(), count));
    for (auto& piece : pieces) {
      if (auto recorded = record_upload_entry(up, std::move(piece), pending, file_bytes); !recorded) co_return recorded;
    }
    auto flushed = co_await flush_pending(up, pending, end);
    if (!flushed) co_return flushed;
    if (end) break;
  }
  auto marked = co_await send_file_marker(up);
  if (!marked) co_return marked;
  if (up.total_bytes > kMax - file_bytes) co_return fail(protocol("upload_source total size overflow"));
  up.total_bytes += file_bytes;
  co_return Result<void, SdkError>{};
}

asio::awaitable<Result<void, SdkError>> produce_files(Upload& up) {
  // Shared with the pool's opens, which may outlive this frame.
  const auto root = std::make_shared<const Fd>(::open(up.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root->get() < 0) co_return fail(io_error({"open", "."}, errno));
  for (const std::string& rel : up.files) {
    if (up.error) co_return Result<void, SdkError>{};
    // The cancel watch may not have run yet: nothing is announced after a
    // cancel.
    if (up.cancel && up.cancel->cancelled()) co_return fail(CancelWatch::abandoned());
    if (validate_utf8(rel)) co_return fail(SdkError(sdk_error::SourcePathNotUtf8{rel}));
    struct stat listed {};
    if (::fstatat(root->get(), rel.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0) {
      co_return fail(io_error({"stat", rel}, errno));
    }
    if (S_ISLNK(listed.st_mode)) {
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlinkat(root->get(), rel.c_str(), target.data(), target.size());
      if (n < 0) co_return fail(io_error({"readlink", rel}, errno));
      target.resize(static_cast<std::size_t>(n));
      if (validate_utf8(target)) co_return fail(SdkError(sdk_error::SourcePathNotUtf8{target}));
      const rpc::UploadFrame link(rpc::upload_frame::File{rpc::UploadFile{rel, listed.st_mode, std::move(target)}});
      auto sent = co_await send_ingest_frame(up, link);
      if (!sent) co_return sent;
      up.entries_sent = saturating_add(up.entries_sent, 1);
      auto marked = co_await send_file_marker(up);
      if (!marked) co_return marked;
      continue;
    }
    auto uploading = upload_regular(up, root, rel, listed);
    auto done = co_await std::move(uploading);
    if (!done) co_return done;
  }
  const rpc::UploadFrame end(rpc::upload_frame::End{rpc::UploadDone{up.total_bytes, up.entries_sent}});
  auto sent = co_await send_ingest_frame(up, end);
  co_return sent;
}

asio::awaitable<void> producer(Upload& up) {
  auto produced = co_await produce_files(up);
  // The resolver ends once it has drained what was queued.
  up.queue_tx.reset();
  if (!produced) up.fail_with(std::move(produced).error());
  up.side_done();
}

asio::awaitable<Result<void, SdkError>> resolve_batch(Upload& up, Batch& batch) {
  // The store's answer may never come once the upload has failed.
  const std::size_t woken = co_await runtime::first_ready(std::nullopt, up.failed, up.call.items);
  if (woken == 0) co_return fail(stopped());
  auto answer = co_await up.call.items.recv();
  if (!answer) co_return fail(protocol("upload_source presence channel closed before reply"));
  const auto& entries = answer->chunks;
  if (entries.size() != batch.records.size()) {
    co_return fail(protocol("upload_source presence count " + std::to_string(entries.size()) + ", expected " +
                            std::to_string(batch.records.size())));
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ChunkRecord& record = batch.records[i];
    if (entries[i].sequence != record.sequence) {
      co_return fail(protocol("upload_source presence sequence " + std::to_string(entries[i].sequence) +
                              ", expected " + std::to_string(record.sequence)));
    }
    const std::uint64_t length = record.piece.bytes.size();
    up.progress.bytes_processed = saturating_add(up.progress.bytes_processed, length);
    if (!entries[i].missing) continue;
    up.progress.bytes_uploaded = saturating_add(up.progress.bytes_uploaded, length);
    up.file_uploaded = true;
    rpc::ChunkBody body{record.sequence, codec::ByteVec(record.piece.bytes.begin(), record.piece.bytes.end())};
    codec::Buffer bytes;
    if (auto encoded = codec::encode_versioned(body, bytes); !encoded) {
      co_return fail(SdkError(sdk_error::Frame{StreamError(rpc_transport::stream_error::Encode{encoded.error()})}));
    }
    LaneItem item(std::move(bytes));
    const runtime::SendUnless sent = co_await up.call.lanes[1].send_unless(item, up.failed);
    if (sent == runtime::SendUnless::stopped) co_return fail(stopped());
    if (sent == runtime::SendUnless::closed) {
      co_return fail(protocol("upload_source body channel closed before EOS"));
    }
  }
  up.progress.round_trips = saturating_add(up.progress.round_trips, 1);
  up.report();
  co_return Result<void, SdkError>{};
}

asio::awaitable<void> resolver(Upload& up) {
  Result<void, SdkError> outcome;
  for (;;) {
    const std::size_t woken = co_await runtime::first_ready(std::nullopt, up.failed, up.queue_rx);
    if (woken == 0) break;
    auto item = co_await up.queue_rx.recv();
    if (!item) break;
    if (std::holds_alternative<FileDone>(*item)) {
      upload_progress_tick(up.progress, std::exchange(up.file_uploaded, false));
      up.report();
      continue;
    }
    // The batch's permits go back once it is answered.
    Batch batch = std::get<Batch>(std::move(*item));
    outcome = co_await resolve_batch(up, batch);
    if (!outcome) break;
  }
  // The producer's waits for room end with the queue.
  up.queue_rx = {};
  if (!outcome) up.fail_with(std::move(outcome).error());
  up.side_done();
}

// Abandons the upload when the caller cancels before both sides are done.
asio::awaitable<void> cancel_watch(Upload& up, CancelWatch* cancel) {
  if (cancel == nullptr) {
    co_await up.finished_rx.recv();
    co_return;
  }
  const std::size_t index = co_await runtime::first_ready(std::nullopt, up.finished_rx, cancel->receiver());
  if (index == 1) up.fail_with(CancelWatch::abandoned());
}

// The end of the upload when the store's answers stopped early: the
// store's own refusal, when the reply carries one, says more than the
// protocol error.
bool ended_early(const SdkError& error) {
  const auto* frame = error.as<sdk_error::Frame>();
  const auto* text = frame ? frame->source.as<rpc_transport::stream_error::Protocol>() : nullptr;
  if (text == nullptr) return false;
  return text->detail == "upload_source presence channel closed before reply" ||
         text->detail == "upload_source refs channel closed before EOS" ||
         text->detail == "upload_source body channel closed before EOS";
}

asio::awaitable<std::optional<Result<rpc::cas::ingest::Success, SdkError>>> await_ingest_reply(
    CallEnds<Ingest>& call, CancelWatch* cancel) {
  if (cancel != nullptr) {
    const std::size_t index = co_await runtime::first_ready(std::nullopt, call.reply, cancel->receiver());
    if (index == 1) co_return std::nullopt;
  }
  auto reply = co_await await_reply(call.reply);
  if (!reply) co_return Result<rpc::cas::ingest::Success, SdkError>(fail(sdk_error_from_stream(std::move(reply).error())));
  if (!*reply) co_return Result<rpc::cas::ingest::Success, SdkError>(fail(SdkError(sdk_error::Rpc{std::move(reply->error())})));
  co_return Result<rpc::cas::ingest::Success, SdkError>(std::move(**reply));
}

// The three sides share `up` unlocked: they run on one strand.
asio::awaitable<void> run_upload(Upload& up, CancelWatch* cancel) {
  co_await (producer(up) && resolver(up) && cancel_watch(up, cancel));
}

}  // namespace

int open_beneath(int root, const std::string& rel) {
  open_how how{};
  // No O_NOFOLLOW: with it a link at the end would be opened as itself;
  // without it RESOLVE_NO_SYMLINKS refuses the link (ELOOP).
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR) continue;
    if (errno != ENOSYS && errno != EPERM) return -errno;
    break;  // no openat2 (an old kernel, or a filter that refuses it)
  }
  // Component by component, none of them followed if it is a link.
  Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) return -errno;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    const bool last = slash == std::string::npos;
    const std::string part = rel.substr(start, last ? std::string::npos : slash - start);
    if (part == "..") return -EXDEV;
    if (last && (part.empty() || part == ".")) return -EISDIR;
    if (!part.empty() && part != ".") {
      const int flags = last ? O_PATH | O_NOFOLLOW | O_CLOEXEC : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      Fd next(::openat(current.get(), part.c_str(), flags));
      if (next.get() < 0) return -errno;
      if (last) {
        // O_PATH | O_NOFOLLOW opens a link at the end as itself: refused.
        struct stat st {};
        if (::fstat(next.get(), &st) != 0) return -errno;
        if (S_ISLNK(st.st_mode)) return -ELOOP;
        return next.release();
      }
      current = std::move(next);
    }
    start = slash + 1;
  }
}

Result<int, SdkError> open_listed_file(int root, const std::string& rel, const struct stat& listed) {
  Fd path(open_beneath(root, rel));
  if (path.get() < 0) return fail(io_error({"open", rel}, -path.get()));
  struct stat found {};
  if (::fstat(path.get(), &found) != 0) return fail(io_error({"open", rel}, errno));
  if (!S_ISREG(found.st_mode) || found.st_dev != listed.st_dev || found.st_ino != listed.st_ino) {
    return fail(SdkError(sdk_error::LocalCommandIo{{"open", rel}, "not the regular file that was listed"}));
  }
  // Only the file just checked is opened for reading: through its own
  // descriptor, so nothing put in its place since can be.
  const std::string self = "/proc/self/fd/" + std::to_string(path.get());
  for (;;) {
    const int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR) return fail(io_error({"open", rel}, errno));
  }
}

std::size_t batch_permits(std::uint64_t bytes) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(kInFlightPermits, bytes / 1024 + 1));
}

asio::awaitable<Result<rpc::cas::ingest::Success, SdkError>> cas_call(ClientInner& client, const std::string& source,
                                                                      const std::string& region, GitEnv env,
                                                                      const UploadSink& sink, CancelWatch* cancel) {
  tracing::Span span("cas_call", "ze_sdk_core::client::cas", tracing::Level::info, {});
  auto dir = canonical_source_dir(source);
  if (!dir) co_return fail(std::move(dir).error());
  std::string listed_dir = *dir;
  auto files = co_await list_source_files(std::move(listed_dir), std::move(env), cancel);
  if (!files) co_return fail(std::move(files).error());

  UploadProgress progress;
  progress.total_files = files->size();
  for (const std::string& rel : *files) {
    struct stat st {};
    const std::string path = *dir + "/" + rel;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      progress.total_bytes = saturating_add(progress.total_bytes, static_cast<std::uint64_t>(st.st_size));
    }
  }

  // Given up while the tree was listed (the `git` run under way runs to
  // its end, and no other follows): the store hears nothing of it.
  auto transport = co_await client.transport(cancel);
  if (!transport) co_return fail(std::move(transport).error());
  CallEnds<Ingest> call = core::call<Ingest>(*transport, rpc::cas::ingest::Request{region}, cancel);
  // What the upload sends is owed from here on, until its end is queued
  // behind the last frame: a session its last holder lets go waits for it.
  // The exit does not: it gives every switch up at its start, this upload
  // with it.
  rpc_transport::streaming::InputHold held(call.ingress_abandon);
  Upload up(call, std::move(*dir), std::move(*files), sink, progress, cancel);
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_await asio::co_spawn(strand, run_upload(up, cancel), asio::use_awaitable);

  if (up.error) {
    if (up.error->as<sdk_error::Rpc>() == nullptr && ended_early(*up.error)) {
      // The lanes are being abandoned, so a reply that is not already on
      // its way never comes: only one that is ready is read.
      if (call.reply.ready()) {
        auto reply = co_await await_ingest_reply(call, nullptr);
        if (reply && !*reply && reply->error().as<sdk_error::Rpc>()) co_return fail(std::move(reply->error()));
      }
    }
    co_return fail(std::move(*up.error));
  }
  // Both lanes end: the store may take what it got for all of it.
  call.ingress_abandon->end_accepted();
  for (auto& lane : call.lanes) lane.reset();
  held.reset();
  auto reply = co_await await_ingest_reply(call, cancel);
  if (!reply) {
    // Given up while the store still reads: what the stream still holds
    // goes unsent.
    call.ingress_abandon->abandon();
    co_return fail(CancelWatch::abandoned());
  }
  co_return std::move(*reply);
}

void upload_progress_tick(UploadProgress& progress, bool file_uploaded) {
  progress.files_processed = saturating_add(progress.files_processed, 1);
  if (file_uploaded) progress.files_uploaded = saturating_add(progress.files_uploaded, 1);
}

}  // namespace ze::core::upload
