#include "sdk_core/guest/logs.h"

#include <algorithm>

#include "rpc_types/catalogue.h"
#include "sdk_core/client/streaming.h"
#include "sdk_core/spawn_call.h"
#include "support/utf8.h"

namespace ze::core::guest {
namespace cat = rpc::catalogue;
namespace asio = boost::asio;

struct LogTail::State {
  // The call's chunks; none once the tail has ended. The reply is never
  // looked at: a tail has no complete state to check.
  std::optional<runtime::Receiver<rpc::ops::vm::logs_stream::Yield>> items;
};

namespace {

using Bytes = std::vector<std::uint8_t>;

asio::awaitable<std::optional<Bytes>> next_chunk(LogTail::State& state) {
  while (state.items) {
    auto item = co_await state.items->recv();
    if (!item) {
      state.items.reset();
      break;
    }
    if (!item->data.empty()) co_return std::move(item->data);
  }
  co_return std::nullopt;
}

// Where to cut a line of more than `max` bytes: at `max`, or before it at
// the lead byte of a sequence the cut would split.
std::size_t cut_point(const std::string& bytes, std::size_t start, std::size_t max) {
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[start + i]); };
  std::size_t lead = max;
  while (lead > 0 && max - lead < 3 && (at(lead) & 0xC0) == 0x80) --lead;
  const std::uint8_t b = at(lead);
  const std::size_t width = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  return lead < max && lead > 0 && lead + width > max ? lead : max;
}

}  // namespace

LogTail::LogTail(std::shared_ptr<State> state) : state_(std::move(state)) {}
LogTail::~LogTail() = default;

void LogTail::next(Completion<std::optional<Bytes>> done) {
  using T = std::optional<Bytes>;
  spawn_call(std::move(done), [state = state_](CancelWatch&) -> asio::awaitable<Result<T, SdkError>> {
    co_return co_await next_chunk(*state);
  });
}

void tail_logs(const ClientHandle& client, uuid::Uuid vm_id, rpc::VmLogStream stream,
               Completion<std::shared_ptr<LogTail>> done) {
  using T = std::shared_ptr<LogTail>;
  spawn_call(std::move(done), [client, vm_id, stream](CancelWatch&) -> asio::awaitable<Result<T, SdkError>> {
    tracing::Span span("logs_stream", "ze_sdk_core::branch", tracing::Level::info, {"vm_id"});
    span.record("vm_id", vm_id.hyphenated());
    auto transport = co_await client->transport();
    if (!transport) co_return fail(std::move(transport).error());
    cat::VmLogsStream::Request request;
    request.vm_id = vm_id.bytes();
    request.stream = stream;
    auto state = std::make_shared<LogTail::State>();
    state->items.emplace(std::move(call<cat::VmLogsStream>(*transport, request).items));
    co_return std::make_shared<LogTail>(std::move(state));
  });
}

// ---- lines ----

void LineSplitter::cut(std::size_t length, std::size_t skip) {
  ready_.push_back(lossy_utf8(std::string_view(pending_).substr(0, length)));
  pending_.erase(0, length + skip);
  scanned_ = 0;
}

void LineSplitter::push(std::span<const std::uint8_t> chunk) {
  pending_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  std::size_t start = 0;  // lines cut so far are erased at the end, once
  for (;;) {
    const std::size_t lf = pending_.find('\n', start + scanned_);
    const std::size_t line = (lf == std::string::npos ? pending_.size() : lf) - start;
    if (line > kMaxLine) {
      const std::size_t at = cut_point(pending_, start, kMaxLine);
      ready_.push_back(lossy_utf8(std::string_view(pending_).substr(start, at)));
      start += at;
      scanned_ = 0;
      continue;
    }
    if (lf == std::string::npos) {
      scanned_ = pending_.size() - start;
      break;
    }
    std::size_t end = lf;
    if (end > start && pending_[end - 1] == '\r') --end;
    ready_.push_back(lossy_utf8(std::string_view(pending_).substr(start, end - start)));
    start = lf + 1;
    scanned_ = 0;
  }
  pending_.erase(0, start);
}

void LineSplitter::finish() {
  if (!pending_.empty()) cut(pending_.size(), 0);
}

std::optional<std::string> LineSplitter::pop() {
  if (ready_.empty()) return std::nullopt;
  std::string line = std::move(ready_.front());
  ready_.pop_front();
  return line;
}

struct LogLines::State {
  std::shared_ptr<LogTail::State> tail;
  LineSplitter splitter;
  bool done = false;
};

LogLines::LogLines(std::shared_ptr<LogTail> tail) : state_(std::make_shared<State>()) {
  state_->tail = tail->state_;
}
LogLines::~LogLines() = default;

void LogLines::next(Completion<std::optional<std::string>> done) {
  using T = std::optional<std::string>;
  spawn_call(std::move(done), [state = state_](CancelWatch&) -> asio::awaitable<Result<T, SdkError>> {
    for (;;) {
      if (auto line = state->splitter.pop()) co_return line;
      if (state->done) co_return T{};
      if (auto chunk = co_await next_chunk(*state->tail)) {
        state->splitter.push(*chunk);
      } else {
        state->splitter.finish();
        state->done = true;
      }
    }
  });
}

}  // namespace ze::core::guest
