// Batched UDP I/O over loopback: what one batched send puts on the wire is
// the same packets, one by one, whichever way the kernel took them.
#include "rpc_transport/quic/udp_io.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

namespace ze::quic {
namespace {

struct Socket {
  Socket() : fd(socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~Socket() { close(fd); }
  int fd;
};

sockaddr_in loopback(std::uint16_t port = 0) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// What an unprivileged process may ask for.
std::size_t system_receive_limit() {
  std::ifstream in("/proc/sys/net/core/rmem_max");
  std::size_t limit = 0;
  in >> limit;
  return limit;
}

TEST(UdpIoTest, BatchedSendsArriveAsTheSamePackets) {
  // Ten full packets and a shorter last one, each filled with its index.
  constexpr std::size_t kSegment = 1200;
  constexpr std::size_t kPackets = 11;
  std::vector<std::uint8_t> batch;
  for (std::size_t i = 0; i < kPackets; ++i) {
    batch.insert(batch.end(), i + 1 == kPackets ? 300 : kSegment, static_cast<std::uint8_t>(i));
  }

  for (const bool segmented : {true, false}) {
    SCOPED_TRACE(segmented ? "segmented send" : "one packet per message");
    Socket rx, tx;
    sockaddr_in at = loopback();
    ASSERT_EQ(bind(rx.fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t len = sizeof at;
    getsockname(rx.fd, reinterpret_cast<sockaddr*>(&at), &len);
    ASSERT_EQ(connect(tx.fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    const UdpSocketSetup rx_setup = tune_udp_socket(rx.fd, false);
    const UdpSocketSetup tx_setup = tune_udp_socket(tx.fd, false);
    EXPECT_GE(rx_setup.receive_buffer, std::min(kUdpReceiveBuffer, system_receive_limit()));

    bool gso = segmented && tx_setup.gso;
    const SendOutcome out = send_udp_packets(tx.fd, batch, kSegment, gso);
    EXPECT_EQ(out.packets, kPackets);
    EXPECT_FALSE(out.would_block);

    UdpReceiver receiver(4, 65536);
    std::vector<std::vector<std::uint8_t>> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < kPackets && std::chrono::steady_clock::now() < deadline) {
      pollfd p{rx.fd, POLLIN, 0};
      poll(&p, 1, 100);
      const int n = receiver.receive(rx.fd);
      ASSERT_GE(n, 0);
      for (int i = 0; i < n; ++i) {
        receiver.for_each_packet(i, [&](std::span<const std::uint8_t> pkt) {
          got.emplace_back(pkt.begin(), pkt.end());
        });
      }
    }
    ASSERT_EQ(got.size(), kPackets);
    for (std::size_t i = 0; i < kPackets; ++i) {
      EXPECT_EQ(got[i].size(), i + 1 == kPackets ? 300u : kSegment) << i;
      EXPECT_EQ(got[i].front(), i);
      EXPECT_EQ(got[i].back(), i);
    }
    EXPECT_EQ(receiver.drops(), 0u);
  }
}

TEST(UdpIoTest, ReceivingFromAnEmptySocketReturnsAtOnce) {
  Socket rx;
  sockaddr_in at = loopback();
  ASSERT_EQ(bind(rx.fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  UdpReceiver receiver(2, 2048);
  EXPECT_EQ(receiver.receive(rx.fd), 0);
}

}  // namespace
}  // namespace ze::quic
