// Datagram flows beside the streams of one session: the datagram format,
// the per-session registry of flow queues, and the sending path.
//
// A datagram is u32 flow id (little-endian), a lane byte, then the payload.
// The session's receive loop hands each datagram to its flow's bounded queue
// without waiting; a full queue or an unknown flow drops it (DEBUG only).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "rpc_transport/quic/client.h"
#include "runtime/channel.h"
#include "support/result.h"

namespace ze::rpc_transport {

struct DatagramError {
  enum class Kind : std::uint8_t { frame_too_large, frame_too_short, flow_already_registered, send };
  explicit DatagramError(Kind k) : kind(k) {}
  Kind kind;
  std::uint64_t size = 0;      // frame_too_large: payload + 5; frame_too_short: the length
  std::uint64_t max = 0;       // frame_too_large
  std::uint32_t flow_id = 0;   // flow_already_registered
  std::string send_error;      // send: the client's text
  std::string to_string() const;
};

struct LaneDatagram {
  std::uint8_t lane;
  std::vector<std::uint8_t> payload;
};

struct ParsedDatagram {
  std::uint32_t flow_id;
  std::uint8_t lane;
  std::vector<std::uint8_t> payload;
};

Result<std::vector<std::uint8_t>, DatagramError> build_datagram(std::uint32_t flow_id, std::uint8_t lane,
                                                                std::span<const std::uint8_t> payload,
                                                                std::optional<std::uint64_t> max);
Result<ParsedDatagram, DatagramError> parse_datagram(std::span<const std::uint8_t> bytes);

// The registry of one session's flows. Shared by the cached session, the
// receive loop and every lane and sender; its map is behind a plain mutex
// held for one map operation only.
class DatagramLanes : public std::enable_shared_from_this<DatagramLanes> {
 public:
  DatagramLanes(std::string service, quic::Session session)
      : service_(std::move(service)), session_(std::move(session)) {}

  const std::string& service() const { return service_; }
  const quic::Session& session() const { return session_; }

  // Hands one received datagram to its flow queue without waiting; false
  // when it was dropped (unknown flow, or the queue full or gone).
  bool dispatch(ParsedDatagram datagram);
  bool registered(std::uint32_t flow_id) const;

 private:
  friend class DatagramLane;
  friend Result<class DatagramLane, DatagramError> register_datagram_lane(
      const std::shared_ptr<DatagramLanes>& registry, std::uint32_t flow_id);

  std::string service_;
  quic::Session session_;
  mutable std::mutex mutex_;
  std::unordered_map<std::uint32_t, runtime::Sender<LaneDatagram>> lanes_;
};

// The sending side of one flow; copies share the registry.
struct DatagramSender {
  std::shared_ptr<DatagramLanes> registry;
  std::uint32_t flow_id;
};

// One registered flow, owned by one consumer. Dropping it unregisters the
// flow; a lane that outlives its registry unregisters nothing.
class DatagramLane {
 public:
  DatagramLane(DatagramLane&&) noexcept = default;
  DatagramLane& operator=(DatagramLane&&) noexcept;
  ~DatagramLane();

  std::uint32_t flow_id() const { return flow_id_; }
  DatagramSender sender() const { return DatagramSender{registry_.lock(), flow_id_}; }
  runtime::Receiver<LaneDatagram>& receiver() { return receiver_; }

 private:
  friend Result<DatagramLane, DatagramError> register_datagram_lane(const std::shared_ptr<DatagramLanes>& registry,
                                                                    std::uint32_t flow_id);
  DatagramLane(std::weak_ptr<DatagramLanes> registry, runtime::Receiver<LaneDatagram> receiver,
               std::uint32_t flow_id)
      : registry_(std::move(registry)), receiver_(std::move(receiver)), flow_id_(flow_id) {}
  void unregister();

  std::weak_ptr<DatagramLanes> registry_;
  runtime::Receiver<LaneDatagram> receiver_;
  std::uint32_t flow_id_;
  bool registered_ = true;
};

Result<DatagramLane, DatagramError> register_datagram_lane(const std::shared_ptr<DatagramLanes>& registry,
                                                           std::uint32_t flow_id);

// Frames and hands one datagram to the session at once; never waits.
Result<void, DatagramError> send_datagram(const DatagramSender& sender, std::uint8_t lane,
                                          std::span<const std::uint8_t> payload);

// Creates the registry of a new session and starts its receive loop, a
// detached task on `executor` that runs until the session's datagram
// receive fails.
std::shared_ptr<DatagramLanes> spawn_datagram_dispatch(const boost::asio::any_io_executor& executor,
                                                       const quic::Session& session, std::string service);

}  // namespace ze::rpc_transport
