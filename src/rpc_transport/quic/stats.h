// A snapshot of one QUIC connection's statistics.
#pragma once

#include <chrono>
#include <cstdint>

namespace ze::quic {

struct ConnectionStats {
  // Stable for the life of the connection and distinct among all
  // connections of the process.
  std::uint64_t connection_id = 0;
  std::chrono::nanoseconds smoothed_rtt{0};  // the round-trip estimate
  std::chrono::nanoseconds latest_rtt{0};
  std::chrono::nanoseconds min_rtt{0};
  std::chrono::nanoseconds rttvar{0};
  std::uint64_t cwnd = 0;             // congestion window, bytes
  std::uint64_t ssthresh = 0;         // slow-start threshold, bytes (UINT64_MAX until a loss)
  std::uint64_t bytes_in_flight = 0;
  std::uint64_t delivery_rate = 0;    // bytes per second, as the congestion controller sees it
  std::uint64_t max_udp_payload = 0;  // the path's current packet size limit, bytes
  std::uint64_t pto_count = 0;        // probe timeouts in a row
  std::uint64_t congestion_events = 0;
  // Packets declared lost that carried stream data or a datagram; a packet
  // carrying several streams counts once per stream.
  std::uint64_t lost_packets = 0;
  // Stream opens that found the peer's bidirectional stream limit reached:
  // the moments a STREAMS_BLOCKED frame is due.
  std::uint64_t streams_blocked_bidi_tx = 0;
  // DATA_BLOCKED and STREAM_DATA_BLOCKED frames received: ngtcp2 0.12
  // consumes these without telling the application, so they stay 0.
  std::uint64_t data_blocked_rx = 0;
  std::uint64_t stream_data_blocked_rx = 0;
  // Counted in our own send and receive path.
  std::uint64_t packets_sent = 0;
  std::uint64_t packets_received = 0;
  std::uint64_t bytes_sent = 0;      // UDP payload bytes
  std::uint64_t bytes_received = 0;  // UDP payload bytes
  // Datagrams the kernel dropped at our socket for lack of buffer space:
  // the peer sees them as lost.
  std::uint64_t receive_drops = 0;
  std::uint64_t receive_buffer = 0;  // the socket's receive buffer, bytes
};

}  // namespace ze::quic
