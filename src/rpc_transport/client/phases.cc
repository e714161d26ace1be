#include "rpc_transport/client/phases.h"

namespace ze::rpc_transport {

std::uint64_t micros(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return 0;
  const auto ns = static_cast<std::uint64_t>(d.count());
  // Seconds x 1e6 + the sub-second nanoseconds / 1000: the same value as
  // ns / 1000, which cannot overflow from a 64-bit nanosecond count.
  return ns / 1000;
}

std::shared_ptr<tracing::Span> rpc_call_span(std::string_view method, const tracing::Span* parent) {
  if (!tracing::current_sink()) {
    // Nobody would see it, nor an event naming it: one inert span serves
    // every such call (never written to, so shared across threads safely).
    static const auto inert = std::make_shared<tracing::Span>(tracing::Span::inert());
    return inert;
  }
  auto span = std::make_shared<tracing::Span>(
      "rpc_call", kPhasesTarget, tracing::Level::debug,
      std::initializer_list<std::string_view>{"method", "rpc.open_us", "rpc.write_us", "rpc.accept_us",
                                              "rpc.body_us", "rpc.total_us", "rpc.conn_id", "rpc.rtt_us",
                                              "rpc.cwnd", "rpc.congestion_events", "rpc.lost_packets",
                                              "rpc.streams_blocked_bidi_tx", "rpc.data_blocked_rx",
                                              "rpc.stream_data_blocked_rx"},
      parent);
  span->record("method", std::string(method));
  return span;
}

void record_call_phases(tracing::Span& span, const CallPhases& phases) {
  if (!span.recording()) return;
  // A call given up before it sent anything holds no session: like a call
  // whose stream open failed, it has no phases, and records none.
  if (!phases.session) return;
  const auto now = std::chrono::steady_clock::now();
  span.record("rpc.open_us", std::to_string(micros(phases.open)));
  span.record("rpc.write_us", std::to_string(micros(phases.write)));
  span.record("rpc.accept_us", std::to_string(micros(phases.accept)));
  span.record("rpc.body_us", std::to_string(micros(now - phases.body_start)));
  span.record("rpc.total_us", std::to_string(micros(now - phases.call_start)));
  const quic::ConnectionStats stats = phases.session->session.stats();
  span.record("rpc.conn_id", std::to_string(stats.connection_id));
  span.record("rpc.rtt_us", std::to_string(micros(stats.smoothed_rtt)));
  span.record("rpc.cwnd", std::to_string(stats.cwnd));
  span.record("rpc.congestion_events", std::to_string(stats.congestion_events));
  span.record("rpc.lost_packets", std::to_string(stats.lost_packets));
  span.record("rpc.streams_blocked_bidi_tx", std::to_string(stats.streams_blocked_bidi_tx));
  span.record("rpc.data_blocked_rx", std::to_string(stats.data_blocked_rx));
  span.record("rpc.stream_data_blocked_rx", std::to_string(stats.stream_data_blocked_rx));
}

}  // namespace ze::rpc_transport
