#include "rpc_transport/streaming/exit_drain.h"

#include <chrono>
#include <thread>

#include "rpc_transport/log_target.h"
#include "rpc_transport/quic/client.h"
#include "tracing/tracing.h"

namespace ze::rpc_transport::streaming {
namespace {

// How long the exit sleeps between looks, and waits for the sessions'
// threads to answer one; together under the 100 ms the interrupt asks for.
constexpr std::chrono::milliseconds kExitPoll{20};
constexpr std::chrono::milliseconds kSessionAnswer{60};

}  // namespace

void drain_for_exit(const std::function<bool()>& interrupted) {
  quic::release_for_exit(kSessionAnswer);
  quic::SendBacklog owed = quic::every_session_backlog(kSessionAnswer);
  if (owed.settled()) return;
  quic::DrainClock clock(owed.progress);
  for (;;) {
    if (interrupted()) return;
    std::this_thread::sleep_for(kExitPoll);
    owed = quic::every_session_backlog(kSessionAnswer);
    if (owed.settled()) return;
    if (clock.over(owed.progress)) {
      // Only our own bytes and ends cut short are worth a word: a far side
      // that never ends its stream has had all of ours.
      if (owed.ours_unacknowledged()) {
        tracing::event(tracing::Level::warn, kClientTarget, "exiting with data its peers have not acknowledged",
                       quic::cut_short_fields(owed));
      }
      return;
    }
  }
}

}  // namespace ze::rpc_transport::streaming
