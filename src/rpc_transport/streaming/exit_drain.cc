#include "rpc_transport/streaming/exit_drain.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rpc_transport/log_target.h"
#include "rpc_transport/quic/client.h"
#include "tracing/tracing.h"

namespace ze::rpc_transport::streaming {
namespace {

// How long the exit sleeps between looks, and waits for the sessions'
// threads to answer one; together under the 100 ms the interrupt asks for.
constexpr std::chrono::milliseconds kExitPoll{20};
constexpr std::chrono::milliseconds kBacklogAnswer{60};

struct IngressRegistry {
  std::mutex mu;
  std::vector<std::weak_ptr<IngressAbandon>> calls;
  std::size_t pruned_at = 0;  // the size after the last prune
};

IngressRegistry& registry() {
  static auto* r = new IngressRegistry;  // never destroyed: calls may outlive statics
  return *r;
}

}  // namespace

void enroll_ingress(const std::shared_ptr<IngressAbandon>& ingress) {
  IngressRegistry& r = registry();
  std::lock_guard lock(r.mu);
  // Pruned whenever the list has doubled, so it stays within twice the
  // calls alive at once.
  if (r.calls.size() >= 2 * r.pruned_at + 16) {
    std::erase_if(r.calls, [](const std::weak_ptr<IngressAbandon>& c) { return c.expired(); });
    r.pruned_at = r.calls.size();
  }
  r.calls.push_back(ingress);
}

bool any_ingress_owes() {
  std::vector<std::shared_ptr<IngressAbandon>> live;
  {
    IngressRegistry& r = registry();
    std::lock_guard lock(r.mu);
    for (auto& weak : r.calls) {
      if (auto call = weak.lock()) live.push_back(std::move(call));
    }
  }
  for (const auto& call : live) {
    if (call->owes()) return true;
  }
  return false;
}

void drain_for_exit(const std::function<bool()>& interrupted) {
  quic::SendBacklog owed = quic::every_session_backlog(kBacklogAnswer);
  if (owed.settled() && !any_ingress_owes()) return;
  quic::DrainClock clock(owed.progress);
  for (;;) {
    if (interrupted()) return;
    std::this_thread::sleep_for(kExitPoll);
    owed = quic::every_session_backlog(kBacklogAnswer);
    const bool upstream = any_ingress_owes();
    if (owed.settled() && !upstream) return;
    if (clock.over(owed.progress)) {
      tracing::event(tracing::Level::warn, kClientTarget, "exiting with data its peers have not acknowledged",
                     {{"unacknowledged_bytes", std::to_string(owed.unacked_bytes)},
                      {"streams", std::to_string(owed.streams)},
                      {"queued", upstream ? "yes" : "no"}});
      return;
    }
  }
}

}  // namespace ze::rpc_transport::streaming
