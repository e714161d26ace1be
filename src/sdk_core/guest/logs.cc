#include "sdk_core/guest/logs.h"

#include <algorithm>

#include "rpc_types/catalogue.h"
#include "sdk_core/client/streaming.h"
#include "sdk_core/guest/line_splitter.h"
#include "sdk_core/spawn_call.h"

namespace ze::core::guest {
namespace cat = rpc::catalogue;
namespace asio = boost::asio;

struct LogTail::State {
  ClientHandle client;  // reads run where its connections live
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

}  // namespace

LogTail::LogTail(std::shared_ptr<State> state) : state_(std::move(state)) {}
LogTail::~LogTail() = default;

void LogTail::next(Completion<std::optional<Bytes>> done) {
  using T = std::optional<Bytes>;
  spawn_call(*state_->client, std::move(done), [state = state_](CancelWatch&) -> asio::awaitable<Result<T, SdkError>> {
    co_return co_await next_chunk(*state);
  });
}

void tail_logs(const ClientHandle& client, uuid::Uuid vm_id, rpc::VmLogStream stream,
               Completion<std::shared_ptr<LogTail>> done) {
  using T = std::shared_ptr<LogTail>;
  spawn_call(*client, std::move(done), [client, vm_id, stream](CancelWatch&) -> asio::awaitable<Result<T, SdkError>> {
    tracing::Span span("logs_stream", "ze_sdk_core::branch", tracing::Level::info, {"vm_id"});
    span.record("vm_id", vm_id.hyphenated());
    auto transport = co_await client->transport();
    if (!transport) co_return fail(std::move(transport).error());
    cat::VmLogsStream::Request request;
    request.vm_id = vm_id.bytes();
    request.stream = stream;
    auto state = std::make_shared<LogTail::State>();
    state->client = client;
    state->items.emplace(std::move(call<cat::VmLogsStream>(*transport, request).items));
    co_return std::make_shared<LogTail>(std::move(state));
  });
}

// ---- lines ----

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
  spawn_call(*state_->tail->client, std::move(done), [state = state_](CancelWatch&) -> asio::awaitable<Result<T, SdkError>> {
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
