#include "sdk_core/guest/logs.h"

#include <algorithm>

#include "rpc_types/catalogue.h"
#include "sdk_core/client/streaming.h"
#include "sdk_core/core_stream_steps.h"
#include "sdk_core/guest/line_splitter.h"
#include "sdk_core/spawn_call.h"

namespace ze::core::guest {
namespace cat = rpc::catalogue;
namespace asio = boost::asio;

namespace {

using Bytes = std::vector<std::uint8_t>;

}  // namespace

struct LogTailState {
  ClientHandle client;  // reads run where its connections live
  // The call's chunks; none once the tail has ended. The reply is never
  // looked at: a tail has no complete state to check.
  std::optional<runtime::Receiver<rpc::ops::vm::logs_stream::Yield>> items;

  asio::awaitable<Result<std::optional<Bytes>, SdkError>> step() {
    while (items) {
      auto item = co_await items->recv();
      if (!item) {
        items.reset();
        break;
      }
      if (!item->data.empty()) co_return std::optional<Bytes>(std::move(item->data));
    }
    co_return std::optional<Bytes>();
  }
};

void tail_logs(const ClientHandle& client, uuid::Uuid vm_id, rpc::VmLogStream stream,
               Completion<std::unique_ptr<LogTail>> done) {
  using T = std::unique_ptr<LogTail>;
  // The tail's only failure is the transport's, before its span: nothing
  // of the tail runs for a client that has no transport.
  spawn_transport_call(client, std::move(done),
                       [client, vm_id, stream](CancelWatch&) -> asio::awaitable<Result<T, SdkError>> {
    tracing::Span span("logs_stream", "ze_sdk_core::branch", tracing::Level::info, {"vm_id"});
    span.record("vm_id", vm_id.hyphenated());
    cat::VmLogsStream::Request request;
    request.vm_id = vm_id.bytes();
    request.stream = stream;
    auto state = std::make_shared<LogTailState>();
    state->client = client;
    state->items.emplace(std::move(call<cat::VmLogsStream>(client->built_transport(), request).items));
    co_return std::make_unique<LogTail>(std::move(state));
  });
}

// ---- lines ----

struct LogLinesState {
  ClientHandle client;
  std::shared_ptr<LogTailState> tail;
  LineSplitter splitter;
  bool done = false;

  asio::awaitable<Result<std::optional<std::string>, SdkError>> step() {
    using T = std::optional<std::string>;
    for (;;) {
      if (auto line = splitter.pop()) co_return line;
      if (done) co_return T{};
      auto chunk = co_await tail->step();
      if (*chunk) {
        splitter.push(**chunk);
      } else {
        splitter.finish();
        done = true;
      }
    }
  }
};

std::unique_ptr<LogLines> log_lines(std::unique_ptr<LogTail> tail) {
  auto state = std::make_shared<LogLinesState>();
  state->client = tail->state()->client;
  state->tail = tail->state();
  return std::make_unique<LogLines>(std::move(state));
}

}  // namespace ze::core::guest

// The streams of this file, instantiated once here.
template class ze::core::CoreStream<std::vector<std::uint8_t>, ze::core::guest::LogTailState>;
template class ze::core::CoreStream<std::string, ze::core::guest::LogLinesState>;
