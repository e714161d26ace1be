/*
 * Carries datagrams between a session and its registered flows. Incoming ones pass from a detached
 * receive loop through parse_datagram to dispatch, which looks up the flow's queue and drops what
 * it cannot place; outgoing ones are framed by send_datagram and given straight to the session,
 * without a look at the flow map. Lanes and the loop meet in that map, under the registry's mutex:
 * a lane's flow enters it on registration and leaves it when the lane is dropped or assigned over.
 */
#include "rpc_transport/datagram.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "tracing/tracing.h"

namespace ze::rpc_transport {
namespace {
constexpr const char* kDatagramTarget = "rpc_transport::datagram";
}

bool DatagramLanes::dispatch(ParsedDatagram datagram) {
  // Declared outside the lock's scope so that the sender copied below outlives the lock: try_send
  // then runs without the mutex, even if the flow is unregistered in between.
  runtime::Sender<LaneDatagram> queue;
  {
    std::lock_guard lock(mutex_);
    auto it = lanes_.find(datagram.flow_id);
    if (it == lanes_.end()) {
      tracing::event(tracing::Level::debug, kDatagramTarget, "dropping RPC datagram for unknown flow",
                     {{"service", service_}, {"flow_id", std::to_string(datagram.flow_id)}});
      return false;
    }
    queue = it->second;
  }
  LaneDatagram item{datagram.lane, std::move(datagram.payload)};
  if (queue.try_send(item) != runtime::TrySend::sent) {
    tracing::event(tracing::Level::debug, kDatagramTarget, "dropping RPC datagram because flow queue is full",
                   {{"service", service_}, {"flow_id", std::to_string(datagram.flow_id)}});
    return false;
  }
  return true;
}

bool DatagramLanes::registered(std::uint32_t flow_id) const {
  std::lock_guard lock(mutex_);
  return lanes_.count(flow_id) != 0;
}

Result<DatagramLane, DatagramError> register_datagram_lane(const std::shared_ptr<DatagramLanes>& registry,
                                                           std::uint32_t flow_id) {
  auto [sender, receiver] = runtime::make_channel<LaneDatagram>();
  {
    std::lock_guard lock(registry->mutex_);
    // The check and the insertion share one lock, so of two concurrent registrations of one flow
    // id the second fails. The flow already there keeps its queue.
    if (registry->lanes_.count(flow_id)) {
      DatagramError error{DatagramError::Kind::flow_already_registered};
      error.flow_id = flow_id;
      return fail(std::move(error));
    }
    registry->lanes_.emplace(flow_id, std::move(sender));
  }
  // The lane stores the registry as a weak pointer, so a lane does not keep the registry and its
  // session alive.
  return DatagramLane(registry, std::move(receiver), flow_id);
}

DatagramLane& DatagramLane::operator=(DatagramLane&& other) noexcept {
  if (this != &other) {
    // Comes first, while registry_ and flow_id_ still name this lane's own flow: assigning flow
    // 8's lane over flow 7's removes 7 from the map.
    unregister();
    registry_ = std::move(other.registry_);
    receiver_ = std::move(other.receiver_);
    flow_id_ = other.flow_id_;
    // Clears the source's flag, so its destructor does not unregister the flow that now belongs
    // here.
    registered_ = std::exchange(other.registered_, false);
  }
  return *this;
}

DatagramLane::~DatagramLane() { unregister(); }

void DatagramLane::unregister() {
  if (!registered_) return;
  registered_ = false;
  receiver_.close();
  if (auto registry = registry_.lock()) {
    // Declared before the lock and so destroyed after it: the sender taken from the map is
    // released without the mutex held.
    runtime::Sender<LaneDatagram> removed;
    std::lock_guard lock(registry->mutex_);
    auto it = registry->lanes_.find(flow_id_);
    if (it != registry->lanes_.end()) {
      removed = std::move(it->second);
      registry->lanes_.erase(it);
    }
  }
}

Result<void, DatagramError> send_datagram(const DatagramSender& sender, std::uint8_t lane,
                                          std::span<const std::uint8_t> payload) {
  if (!sender.registry) {
    // The lane outlived its session's registry: nothing can carry it.
    DatagramError error{DatagramError::Kind::send};
    error.send_error = "WebTransport session is gone";
    return fail(std::move(error));
  }
  const auto& session = sender.registry->session();
  // Stays empty when the session reports no limit; build_datagram then checks no size and the
  // session's send decides.
  std::optional<std::uint64_t> max;
  // The client's limit already leaves room for the HTTP/3 datagram prefix.
  if (auto limit = session.max_datagram_payload()) max = *limit;
  auto datagram = build_datagram(sender.flow_id, lane, payload, max);
  if (!datagram) return fail(std::move(datagram).error());
  if (auto sent = session.send_datagram(*datagram); !sent) {
    DatagramError error{DatagramError::Kind::send};
    error.send_error = sent.error().message;
    return fail(std::move(error));
  }
  return {};
}

namespace {

// Takes both parameters by value, so the coroutine holds the session and the registry while it
// runs. A failed receive ends the loop; a malformed datagram costs only itself.
boost::asio::awaitable<void> datagram_receive_loop(quic::Session session, std::shared_ptr<DatagramLanes> registry) {
  for (;;) {
    auto received = co_await session.receive_datagram();
    if (!received) {
      tracing::event(tracing::Level::debug, kDatagramTarget, "WebTransport datagram receive loop stopped",
                     {{"service", registry->service()}, {"error", received.error().message}});
      co_return;
    }
    auto parsed = parse_datagram(*received);
    if (!parsed) {
      tracing::event(tracing::Level::debug, kDatagramTarget, "dropping malformed RPC datagram",
                     {{"service", registry->service()}, {"error", parsed.error().to_string()}});
      continue;
    }
    registry->dispatch(std::move(*parsed));
  }
}

}  // namespace

std::shared_ptr<DatagramLanes> spawn_datagram_dispatch(const boost::asio::any_io_executor& executor,
                                                       const quic::Session& session, std::string service) {
  auto registry = std::make_shared<DatagramLanes>(std::move(service), session);
  boost::asio::co_spawn(executor, datagram_receive_loop(session, registry), boost::asio::detached);
  return registry;
}

}  // namespace ze::rpc_transport
