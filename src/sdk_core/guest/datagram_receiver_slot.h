// Where a UDP forward keeps its incoming datagrams until someone takes
// them. Internal to the core: it carries the runtime's channel, and with it
// Asio.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "rpc_types/ops/forward.h"
#include "runtime/channel.h"

namespace ze::core::guest {

// The receiver of a UDP forward's incoming datagrams, taken once: by the
// code that reads them, or by the close. Thread-safe.
class DatagramReceiverSlot {
 public:
  explicit DatagramReceiverSlot(runtime::Receiver<rpc::session::udp::Packet> receiver)
      : receiver_(std::move(receiver)) {}
  // The receiver, or nothing when it was taken before.
  std::optional<runtime::Receiver<rpc::session::udp::Packet>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(receiver_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<runtime::Receiver<rpc::session::udp::Packet>> receiver_;
};

}  // namespace ze::core::guest
