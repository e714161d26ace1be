#include "rpc_transport/streaming/ingress.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <functional>

#include "rpc_transport/lane_frame.h"
#include "rpc_transport/log_target.h"
#include "rpc_transport/stream_io.h"
#include "runtime/select.h"

namespace ze::rpc_transport::streaming {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> forward_ingress_lane(runtime::Receiver<LaneItem> lane, std::uint8_t lane_number,
                                           runtime::Sender<IngressItem> ingress) {
  for (;;) {
    auto item = co_await lane.recv();
    if (!item) co_return;
    IngressItem framed = encode_lane_frame(lane_number, *item);
    const bool stops = !framed;
    const bool sent = co_await ingress.send(std::move(framed));
    if (!sent) co_return;
    // The frame is in the writer's queue, ahead of anything another lane
    // sends from now on.
    lane.passed_on();
    if (stops) co_return;
  }
}

void log_abandoned(const tracing::Span& span) {
  tracing::event(tracing::Level::debug, kClientTarget, "ingress abandoned by its caller; resetting stream",
                 {{"error", "the caller gave the call's data up"}}, &span);
}

// The call's abandon handle holds the writer's send half for as long as the
// writer runs; after, it reaches the half only while the call task still
// holds it, so that an input whose end was written can still be given up.
class Attached {
 public:
  explicit Attached(IngressAbandon& abandon) : abandon_(abandon) {}
  ~Attached() { abandon_.detach(); }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;

 private:
  IngressAbandon& abandon_;
};

asio::awaitable<void> ingress_writer(std::shared_ptr<quic::SendStream> send,
                                     [[maybe_unused]] std::shared_ptr<CachedSession> session,
                                     runtime::Receiver<IngressItem> ingress, std::shared_ptr<IngressAbandon> abandon,
                                     tracing::Span span) {
  if (!abandon->attach(send)) {
    // Given up before the stream was ours: none of the data goes out.
    log_abandoned(span);
    send->reset(0);
    co_return;
  }
  const Attached attached(*abandon);
  for (;;) {
    if (!ingress.ready()) {
      const std::size_t woken = co_await runtime::first_ready(std::nullopt, *abandon, ingress);
      static_cast<void>(woken);
    }
    // An abandon goes ahead of whatever is queued: abandon() has reset the
    // stream, and the queued frames go unwritten with the receiver.
    if (abandon->abandoned()) {
      log_abandoned(span);
      co_return;
    }
    // Nothing can reach the server any more: what is queued goes nowhere.
    if (auto cause = abandon->lost_cause()) {
      tracing::event(tracing::Level::debug, kClientTarget, "ingress stream lost; dropping what is queued",
                     {{"error", *cause}}, &span);
      co_return;
    }
    auto item = co_await ingress.recv();
    if (!item) {
      // Every lane ended: the server may take what it got as all of it.
      send->finish();
      abandon->end_written();
      co_return;
    }
    if (!*item) {
      tracing::event(tracing::Level::warn, kClientTarget, "ingress frame encode failed; closing send",
                     {{"error", item->error().to_string()}}, &span);
      // Frames queued behind the failure are never written, and the stream
      // is reset rather than finished: what was written is not all the data.
      send->reset(0);
      co_return;
    }
    const std::size_t payload = (*item)->size() - kLaneFrameHeader;
    // Written once the transport has it, before the write waits for room:
    // from then on its unacknowledged bytes count the frame, and the
    // backlog must not count it twice.
    std::function<void()> queued = [abandon, payload] { abandon->written(payload); };
    auto written = co_await send->write(std::move(**item), quic::kNoDeadline, std::move(queued));
    if (!written) {
      // An abandon that came while the write waited for the peer's credit
      // ended it by the reset.
      if (abandon->abandoned()) {
        log_abandoned(span);
        co_return;
      }
      tracing::event(tracing::Level::debug, kClientTarget, "ingress frame write failed; giving up",
                     {{"error", io_error_from(written.error()).message}}, &span);
      send->reset(0);
      co_return;
    }
  }
}

}  // namespace

void spawn_lane_task(const asio::any_io_executor& executor, runtime::Receiver<LaneItem> lane, std::uint8_t lane_number,
                     runtime::Sender<IngressItem> ingress) {
  asio::co_spawn(executor, forward_ingress_lane(std::move(lane), lane_number, std::move(ingress)), asio::detached);
}

runtime::Receiver<IngressItem> take_ingress_lanes(const asio::any_io_executor& executor,
                                                  std::span<runtime::Receiver<LaneItem>> lanes) {
  auto [sender, receiver] = runtime::make_channel<IngressItem>(runtime::kChannelCapacity);
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    if (!lanes[i]) continue;
    spawn_lane_task(executor, std::move(lanes[i]), static_cast<std::uint8_t>(i), sender);
  }
  // Ours goes now, so the channel ends exactly when the last forwarder has.
  sender.reset();
  return std::move(receiver);
}

void spawn_ingress_writer(const asio::any_io_executor& executor, std::shared_ptr<quic::SendStream> send,
                          std::shared_ptr<CachedSession> session, runtime::Receiver<IngressItem> ingress,
                          std::shared_ptr<IngressAbandon> abandon, tracing::Span span) {
  asio::co_spawn(executor,
                 ingress_writer(std::move(send), std::move(session), std::move(ingress), std::move(abandon),
                                std::move(span)),
                 asio::detached);
}

tracing::Span rpc_ingress_span(std::string_view method, const tracing::Span* call_span) {
  tracing::Span span("rpc_ingress", kClientTarget, tracing::Level::debug, {"method"}, call_span);
  span.record("method", std::string(method));
  return span;
}

}  // namespace ze::rpc_transport::streaming
