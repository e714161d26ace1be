/*
 * Runs a machine's snapshot and migration operations, and polls until a snapshot's capture
 * settles. Outside the wait, an entry point is one unary call whose reply is cut down to what the
 * caller needs and handed to the completion. The wait is a loop: each listing is reduced to one
 * status, a step function decides whether that ends the wait, and a delay function picks the pause
 * before the next listing. Both functions keep their state in variables the loop owns, so
 * concurrent waits share nothing through them.
 */
#include "sdk_core/machines/branch.h"
#include "sdk_core/machines/branch_awaitable.h"

#include <limits>

#include "rpc_types/catalogue.h"
#include "rpc_types/ops/vm.h"
#include "sdk_core/client/unary.h"
#include "sdk_core/machines/readiness_awaitable.h"
#include "sdk_core/unary_op.h"
#include "sdk_core/spawn_call.h"

namespace ze::core::branch {
namespace cat = rpc::catalogue;
using machines::wire_id;
using Clock = std::chrono::steady_clock;

namespace {
// Serves both as the fixed pause while the snapshot has not been seen capturing and as the ceiling
// of the growing one.
constexpr std::chrono::nanoseconds kMaxSnapshotPoll = std::chrono::seconds(2);

// One poll of the wait. The cancel watch goes down into the call, and wait_for_snapshot checks it
// again before it reads the result. Each poll opens a span with the same name as the one log()
// uses.
boost::asio::awaitable<Result<std::vector<rpc::SnapshotVm>, SdkError>> list_snapshots(ClientInner& inner,
                                                                                      uuid::Uuid vm_id,
                                                                                      CancelWatch* cancel) {
  tracing::Span span("log", kBranchTarget, tracing::Level::info, {"vm_id"});
  span.record("vm_id", vm_id.hyphenated());
  cat::VmVcsListSnapshots::Request request;
  request.vm_id = vm_id.bytes();
  auto reply = co_await unary_op<cat::VmVcsListSnapshots>(inner, request, cancel);
  if (!reply) co_return fail(std::move(reply).error());
  co_return std::move(reply->snapshots);
}

// SnapshotWait also has timed_out, which the loop returns itself, because no single listing can
// decide it.
SnapshotWait wait_of(SnapshotWaitOutcome outcome) {
  switch (outcome) {
    case SnapshotWaitOutcome::ready: return SnapshotWait::ready;
    case SnapshotWaitOutcome::failed: return SnapshotWait::failed;
    case SnapshotWaitOutcome::gone: break;
  }
  return SnapshotWait::gone;
}

boost::asio::awaitable<void> sleep_between_polls(std::chrono::nanoseconds d) { co_await runtime_sleep(d); }

}  // namespace

SnapshotStatus snapshot_status(rpc::SnapshotVmStatus status) {
  switch (status) {
    case rpc::SnapshotVmStatus::ready: return SnapshotStatus::ready;
    case rpc::SnapshotVmStatus::failed: return SnapshotStatus::failed;
    // Reading an unknown status as capturing keeps the wait going until its deadline instead of
    // ending it on a guess.
    default: return SnapshotStatus::capturing;
  }
}

std::optional<SnapshotWaitOutcome> snapshot_wait_step(SnapshotWaitState& state, std::optional<SnapshotStatus> status) {
  if (!status) {
    // Stops at the maximum, since a wrap to 0 would make a long-missing snapshot look newly
    // missed.
    if (state.misses < std::numeric_limits<std::uint32_t>::max()) ++state.misses;
    // Misses count 1, 2, 3: the first two keep waiting and the third is gone. Once the snapshot
    // has been seen, even the first miss falls through to gone.
    if (state.misses < 3 && !state.seen) return std::nullopt;
    return SnapshotWaitOutcome::gone;
  }
  switch (*status) {
    case SnapshotStatus::capturing:
      state.seen = true;
      state.misses = 0;
      return std::nullopt;
    case SnapshotStatus::ready: return SnapshotWaitOutcome::ready;
    case SnapshotStatus::failed: return SnapshotWaitOutcome::failed;
  }
  // Reached only by a value outside the enumerators, which keeps the wait going.
  return std::nullopt;
}

// Returns the old delay and stores the next one: from 250 ms, successive growing calls give 250
// ms, 500 ms, 1 s, 2 s and then 2 s each time. Without growth the state is untouched, so the short
// delays are still ahead when the snapshot is first seen.
std::chrono::nanoseconds snapshot_poll_delay(std::chrono::nanoseconds& state, bool grows) {
  if (!grows) return kMaxSnapshotPoll;
  const std::chrono::nanoseconds current = state;
  // Doubling saturates rather than overflowing; the cap comes first anyway.
  const auto doubled = current.count() > std::numeric_limits<std::chrono::nanoseconds::rep>::max() / 2
                           ? std::chrono::nanoseconds::max()
                           : current * 2;
  state = std::min(doubled, kMaxSnapshotPoll);
  return current;
}

void commit(const ClientHandle& client, uuid::Uuid vm_id, Completion<SnapshotRef> done) {
  unary_call_transport_first<cat::VmSnapshot>(
      client, machines::machine_op_span("commit", kBranchTarget, vm_id), machines::vm_request<cat::VmSnapshot>(vm_id),
      [](auto&& reply) { return SnapshotRef{uuid::Uuid(reply.snapshot_id), std::move(reply.vm)}; }, std::move(done));
}

void log(const ClientHandle& client, uuid::Uuid vm_id, Completion<std::vector<rpc::SnapshotVm>> done) {
  unary_call_transport_first<cat::VmVcsListSnapshots>(
      client, machines::machine_op_span("log", kBranchTarget, vm_id),
      machines::vm_request<cat::VmVcsListSnapshots>(vm_id), [](auto&& reply) { return std::move(reply.snapshots); },
      std::move(done));
}

// With a timeout of 5 s, instant listings and a snapshot that stays capturing, polls fall at 0,
// 0.25, 0.75, 1.75 and 3.75 s. The last leaves 1.25 s, less than the 2 s pause, so the wait times
// out there.
boost::asio::awaitable<Result<SnapshotWait, SdkError>> wait_for_snapshot(const ListSnapshots& list,
                                                                        uuid::Uuid snapshot_id,
                                                                        std::uint64_t timeout_ms,
                                                                        const WaitClock& clock, CancelWatch* cancel) {
  // Taken before the first listing, so time spent inside listings counts against the timeout as
  // well.
  const Clock::time_point deadline = machines::saturating_deadline(clock.now(), timeout_ms);
  std::optional<SdkError> last_error;
  SnapshotWaitState state;
  std::chrono::nanoseconds interval = std::chrono::milliseconds(250);
  for (;;) {
    auto rows = co_await list();
    // A poll the cancel cut short is no failed poll to wait through.
    if (cancel && cancel->cancelled()) co_return fail(CancelWatch::abandoned());
    if (!rows) {
      // A failed poll says nothing about the snapshot, so the state stays as it was: it neither
      // adds a miss nor clears the earlier ones.
      last_error = std::move(rows).error();
    } else {
      // A listing that worked makes an older error stale; kept, it would be reported in place of
      // the time-out.
      last_error.reset();
      std::optional<SnapshotStatus> status;
      // A snapshot absent from the rows leaves the status empty, which the step counts as a miss.
      for (const auto& row : *rows) {
        if (uuid::Uuid(row.id) == snapshot_id) {
          status = snapshot_status(row.status);
          break;
        }
      }
      if (auto outcome = snapshot_wait_step(state, status)) co_return wait_of(*outcome);
    }
    const std::chrono::nanoseconds pause = snapshot_poll_delay(interval, state.seen);
    // No sleep reaches past the deadline: the wait ends up to one pause early.
    const Clock::time_point now = clock.now();
    // The difference is negative when a slow listing ran past the deadline, and that ends the wait
    // here too. With a timeout of 0 this holds after the first poll.
    if (deadline - now <= pause) {
      if (last_error) co_return fail(std::move(*last_error));
      co_return SnapshotWait::timed_out;
    }
    const bool slept = co_await sleep_unless_cancelled(clock.sleep, pause, cancel);
    if (!slept) co_return fail(CancelWatch::abandoned());
  }
}

void wait_for_snapshot_ready(const ClientHandle& client, uuid::Uuid vm_id, uuid::Uuid snapshot_id,
                             std::uint64_t timeout_ms, Completion<SnapshotWait> done) {
  // A transport that cannot be built fails the wait at once, before its
  // span: no poll could succeed.
  spawn_transport_call(client, std::move(done), [client, vm_id, snapshot_id, timeout_ms](
                                                    CancelWatch& cancel) -> boost::asio::awaitable<Result<SnapshotWait, SdkError>> {
    tracing::Span span("wait_for_snapshot_ready", kBranchTarget, tracing::Level::info, {"vm_id", "snapshot_id"});
    span.record("vm_id", vm_id.hyphenated());
    span.record("snapshot_id", snapshot_id.hyphenated());
    // Capturing by reference works because the listing is called only while this coroutine is
    // suspended in the wait below, which keeps the ids, the handle and the watch in place.
    ListSnapshots list = [&]() { return list_snapshots(*client, vm_id, &cancel); };
    const WaitClock clock{[] { return Clock::now(); }, sleep_between_polls};
    co_return co_await wait_for_snapshot(list, snapshot_id, timeout_ms, clock, &cancel);
  });
}

// ---- migrations ----

namespace {
namespace op = rpc::ops::vm::vcs;
}  // namespace

// Having no migration arrives as an empty optional within a successful reply, so it needs no case
// of its own.
void migration(const ClientHandle& client, uuid::Uuid vm_id, Completion<std::optional<rpc::MigrationVm>> done) {
  unary_call_transport_first<cat::VmVcsGetMigration>(
      client, machines::machine_op_span("migration", kBranchTarget, vm_id),
      machines::vm_request<cat::VmVcsGetMigration>(vm_id), [](auto&& reply) { return std::move(reply.migration); },
      std::move(done));
}

void migrate(const ClientHandle& client, uuid::Uuid vm_id, std::optional<std::string> target_node,
             Completion<op::migrate::Success> done) {
  // An absent target stays absent in the request, distinct from an empty string.
  op::migrate::Request request{vm_id.bytes(), std::move(target_node)};
  unary_call_transport_first<cat::VmVcsMigrate>(client, machines::machine_op_span("migrate", kBranchTarget, vm_id),
                                                std::move(request), whole_reply, std::move(done));
}

void cancel_migration(const ClientHandle& client, uuid::Uuid vm_id, uuid::Uuid migration_id,
                      Completion<std::monostate> done) {
  OpSpan span{"cancel_migration",
              kBranchTarget,
              {{"vm_id", vm_id.hyphenated()}, {"migration_id", migration_id.hyphenated()}}};
  unary_call_transport_first<cat::VmVcsCancelMigration>(
      client, std::move(span), op::cancel_migration::Request{migration_id.bytes()}, no_value, std::move(done));
}

}  // namespace ze::core::branch
