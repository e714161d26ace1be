// Batched UDP I/O of a QUIC connection: many packets per system call each
// way, and the socket options a bulk transfer needs.
//
// Sending lays packets back to back in one buffer and hands them to the
// kernel as one segmented send (UDP generic segmentation offload), or, where
// the kernel refuses that, as one sendmmsg. Receiving takes a batch of
// datagrams with recvmmsg; with receive offload on, one datagram may hold
// several packets of one size, which are handed out one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct mmsghdr;
struct iovec;

namespace ze::quic {

// What a socket got from tune_udp_socket.
struct UdpSocketSetup {
  bool gso = false;  // segmented sends
  bool gro = false;  // segmented receives
  std::size_t receive_buffer = 0;  // bytes, as the kernel reports it
};

// Fresh sockets drop packets under a burst with the default receive
// buffer, so ask for kUdpReceiveBuffer (beyond the system's limit where the
// process may). Also sets DF on every packet, so a path MTU probe too large
// for the path is lost instead of fragmented, and counts the drops.
inline constexpr std::size_t kUdpReceiveBuffer = 4 << 20;
UdpSocketSetup tune_udp_socket(int fd, bool ipv6);

struct SendOutcome {
  // Packets the kernel took, or that failed for good (those are lost like
  // on the wire); the rest wait for the socket.
  std::size_t packets = 0;
  bool would_block = false;
};

// Sends the packets laid out back to back in `data`: every one `segment`
// bytes but the last, which may be shorter. `gso` is cleared when the
// kernel refuses a segmented send, which is then done packet by packet.
SendOutcome send_udp_packets(int fd, std::span<const std::uint8_t> data, std::size_t segment,
                             bool& gso);

class UdpReceiver {
 public:
  UdpReceiver(std::size_t datagrams, std::size_t datagram_size);
  ~UdpReceiver();
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  // Reads up to a batch of datagrams without waiting: how many came, 0 when
  // none was there, or -errno. Fewer than batch() means the socket's queue
  // is empty now: the next datagram raises a new readiness event.
  int receive(int fd);
  std::size_t batch() const { return meta_.size(); }

  // The packets of datagram `i` of the last batch (a segmented datagram is
  // cut at its segment size).
  template <class F>
  void for_each_packet(int i, F&& f) const {
    const auto& d = meta_[static_cast<std::size_t>(i)];
    const std::uint8_t* p = buffer_.data() + static_cast<std::size_t>(i) * datagram_size_;
    std::size_t left = d.length;
    const std::size_t seg = d.segment ? d.segment : left;
    while (left > 0) {
      const std::size_t n = left < seg ? left : seg;
      f(std::span<const std::uint8_t>(p, n));
      p += n;
      left -= n;
    }
  }

  // Datagrams the kernel dropped on this socket for lack of buffer space,
  // as of the latest batch.
  std::uint64_t drops() const { return drops_; }

 private:
  struct Meta {
    std::size_t length = 0;
    std::size_t segment = 0;
  };
  std::size_t datagram_size_;
  std::vector<std::uint8_t> buffer_;
  std::vector<Meta> meta_;
  std::vector<mmsghdr> msgs_;
  std::vector<iovec> iovs_;
  std::vector<char> controls_;
  std::uint64_t drops_ = 0;
};

}  // namespace ze::quic
