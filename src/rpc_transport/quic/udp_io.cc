#include "rpc_transport/quic/udp_io.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace ze::quic {

namespace {

// Most packets one segmented send may carry: the kernel's limit.
constexpr std::size_t kMaxSegments = 64;

// Room for the control messages one received datagram carries: its segment
// size and the socket's drop count.
constexpr std::size_t kControlSize = CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(std::uint32_t));

bool set_int(int fd, int level, int name, int value) {
  return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// Errors that say the kernel or the device cannot segment: fall back.
bool gso_refused(int err) {
  return err == EIO || err == EINVAL || err == ENOPROTOOPT || err == EOPNOTSUPP;
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// One packet at a time, for kernels that refuse segmented sends.
SendOutcome send_each(int fd, std::span<const std::uint8_t> data, std::size_t segment) {
  SendOutcome out;
  // Left uninitialised: each entry a send uses is set below, and clearing
  // all of them cost more than the send of a lone packet itself.
  std::array<mmsghdr, kMaxSegments> msgs;
  std::array<iovec, kMaxSegments> iovs;
  std::size_t offset = 0;
  while (offset < data.size()) {
    std::size_t n = 0;
    for (std::size_t off = offset; off < data.size() && n < kMaxSegments; off += segment, ++n) {
      iovs[n] = iovec{const_cast<std::uint8_t*>(data.data() + off),
                      std::min(segment, data.size() - off)};
      msgs[n] = mmsghdr{};
      msgs[n].msg_hdr.msg_iov = &iovs[n];
      msgs[n].msg_hdr.msg_iovlen = 1;
    }
    int sent = sendmmsg(fd, msgs.data(), static_cast<unsigned>(n), MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (would_block(errno)) {
        out.would_block = true;
        return out;
      }
      // An ICMP answer to an earlier packet, or a packet too large for the
      // path (a probe): this packet is lost like on the wire.
      sent = 1;
    }
    out.packets += static_cast<std::size_t>(sent);
    offset += static_cast<std::size_t>(sent) * segment;
  }
  return out;
}

}  // namespace

UdpSocketSetup tune_udp_socket(int fd, bool ipv6) {
  UdpSocketSetup setup;
  const int want = static_cast<int>(kUdpReceiveBuffer);
  // The forced variant passes the system's limit but needs CAP_NET_ADMIN.
  if (!set_int(fd, SOL_SOCKET, SO_RCVBUFFORCE, want)) set_int(fd, SOL_SOCKET, SO_RCVBUF, want);
  if (!set_int(fd, SOL_SOCKET, SO_SNDBUFFORCE, want)) set_int(fd, SOL_SOCKET, SO_SNDBUF, want);
  int got = 0;
  socklen_t len = sizeof got;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &len) == 0) {
    // The kernel reports twice what it accounts as payload.
    setup.receive_buffer = static_cast<std::size_t>(got) / 2;
  }
  set_int(fd, SOL_SOCKET, SO_RXQ_OVFL, 1);
  if (ipv6) {
    set_int(fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, IPV6_PMTUDISC_PROBE);
  } else {
    set_int(fd, IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_PROBE);
  }
  int segment = 0;
  len = sizeof segment;
  setup.gso = getsockopt(fd, SOL_UDP, UDP_SEGMENT, &segment, &len) == 0;
  setup.gro = set_int(fd, SOL_UDP, UDP_GRO, 1);
  return setup;
}

SendOutcome send_udp_packets(int fd, std::span<const std::uint8_t> data, std::size_t segment,
                             bool& gso) {
  if (data.empty()) return {};
  const std::size_t count = (data.size() + segment - 1) / segment;
  if (!gso || count == 1) return send_each(fd, data, segment);

  iovec iov{const_cast<std::uint8_t*>(data.data()), data.size()};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(std::uint16_t))> control{};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.data();
  msg.msg_controllen = control.size();
  cmsghdr* cm = CMSG_FIRSTHDR(&msg);
  cm->cmsg_level = SOL_UDP;
  cm->cmsg_type = UDP_SEGMENT;
  cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  const auto seg16 = static_cast<std::uint16_t>(segment);
  std::memcpy(CMSG_DATA(cm), &seg16, sizeof seg16);
  for (;;) {
    if (sendmsg(fd, &msg, MSG_DONTWAIT) >= 0) return SendOutcome{count, false};
    if (errno == EINTR) continue;
    if (would_block(errno)) return SendOutcome{0, true};
    if (gso_refused(errno)) {
      gso = false;
      return send_each(fd, data, segment);
    }
    // Lost like on the wire (see send_each).
    return SendOutcome{count, false};
  }
}

UdpReceiver::UdpReceiver(std::size_t datagrams, std::size_t datagram_size)
    : datagram_size_(datagram_size), buffer_(datagrams * datagram_size), meta_(datagrams),
      msgs_(datagrams), iovs_(datagrams), controls_(datagrams * kControlSize) {
  for (std::size_t i = 0; i < datagrams; ++i) {
    iovs_[i] = iovec{buffer_.data() + i * datagram_size_, datagram_size_};
    msgs_[i].msg_hdr.msg_iov = &iovs_[i];
    msgs_[i].msg_hdr.msg_iovlen = 1;
  }
}

UdpReceiver::~UdpReceiver() = default;

int UdpReceiver::receive(int fd) {
  const std::size_t n = meta_.size();
  for (std::size_t i = 0; i < n; ++i) {
    msgs_[i].msg_hdr.msg_control = controls_.data() + i * kControlSize;
    msgs_[i].msg_hdr.msg_controllen = kControlSize;
    msgs_[i].msg_hdr.msg_flags = 0;
  }
  auto& msgs = msgs_;
  int got;
  do {
    got = recvmmsg(fd, msgs.data(), static_cast<unsigned>(n), MSG_DONTWAIT, nullptr);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return would_block(errno) ? 0 : -errno;
  for (int i = 0; i < got; ++i) {
    auto& m = msgs[static_cast<std::size_t>(i)];
    Meta& meta = meta_[static_cast<std::size_t>(i)];
    meta.length = m.msg_len;
    meta.segment = 0;
    for (cmsghdr* cm = CMSG_FIRSTHDR(&m.msg_hdr); cm != nullptr; cm = CMSG_NXTHDR(&m.msg_hdr, cm)) {
      if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO) {
        int seg = 0;
        std::memcpy(&seg, CMSG_DATA(cm), sizeof seg);
        meta.segment = static_cast<std::size_t>(seg);
      } else if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SO_RXQ_OVFL) {
        std::uint32_t drops = 0;
        std::memcpy(&drops, CMSG_DATA(cm), sizeof drops);
        drops_ = drops;
      }
    }
  }
  return got;
}

}  // namespace ze::quic
