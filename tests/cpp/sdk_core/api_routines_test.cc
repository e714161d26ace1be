/*
 * Covers small routines that longer operations are built from: the step and delay of a snapshot
 * wait, clamped and saturating counters, the default shell, a receiver that can be taken once, and
 * the collection of a child process's output. The waits and counters keep their state in an object
 * the test owns, so a run of calls can be checked step by step. The local command test instead
 * starts real sh children and runs complete_local_command as a coroutine on an io_context.
 */
#include "sdk_core/api_routines.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <limits>

#include "rpc_transport/quic/run_coro.h"
#include "sdk_core/local_command.h"

extern char** environ;

namespace ze::core {
namespace {

using namespace std::chrono_literals;
using Outcome = std::optional<SnapshotWaitOutcome>;

TEST(SnapshotWait, StepsThroughListings) {
  struct Case {
    const char* name;
    // An empty listing means the snapshot wasn't listed in that poll; an empty outcome in expected
    // means keep waiting. Both lists need the same length, since one index walks them.
    std::vector<std::optional<SnapshotStatus>> listings;
    std::vector<Outcome> expected;
  };
  const auto capturing = SnapshotStatus::capturing;
  const auto gone = SnapshotWaitOutcome::gone;
  const Case cases[] = {
      {"seen, then missing: gone at once",
       {std::nullopt, std::nullopt, capturing, std::nullopt},
       {std::nullopt, std::nullopt, std::nullopt, gone}},
      {"never listed: gone on the third", {std::nullopt, std::nullopt, std::nullopt}, {std::nullopt, std::nullopt, gone}},
      {"ready", {capturing, capturing, SnapshotStatus::ready}, {std::nullopt, std::nullopt, SnapshotWaitOutcome::ready}},
      {"failed", {SnapshotStatus::failed}, {SnapshotWaitOutcome::failed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer depends on earlier polls, so each case starts with its own state: a miss after a
    // sighting ends the wait at once, but before any sighting two misses are let through and the
    // third ends it.
    SnapshotWaitState state;
    for (std::size_t i = 0; i < c.listings.size(); ++i) EXPECT_EQ(snapshot_wait_step(state, c.listings[i]), c.expected[i]);
  }
}

TEST(SnapshotWait, PollDelayGrowsToTwoSeconds) {
  // Each call returns the delay held in state and then doubles it up to 2s, so the first delay is
  // 250ms, not 500ms.
  std::chrono::nanoseconds state = 250ms;
  std::vector<std::chrono::nanoseconds> delays;
  for (int i = 0; i < 6; ++i) delays.push_back(snapshot_poll_delay(state, true));
  EXPECT_EQ(delays, (std::vector<std::chrono::nanoseconds>{250ms, 500ms, 1s, 2s, 2s, 2s}));
  std::chrono::nanoseconds fixed = 250ms;
  EXPECT_EQ(snapshot_poll_delay(fixed, false), 2s);
  EXPECT_EQ(fixed, 250ms);
  // Doubling this value must not overflow: the call returns it as it was and leaves 2s for the
  // next one.
  std::chrono::nanoseconds huge = std::chrono::nanoseconds::max();
  EXPECT_EQ(snapshot_poll_delay(huge, true), std::chrono::nanoseconds::max());
  EXPECT_EQ(huge, 2s);
}

TEST(Counts, UnsignedReadsAsSignedClampedAtTheMaximum) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::pair<std::uint64_t, std::int64_t> cases[] = {
      {0, 0},
      {12345, 12345},
      {static_cast<std::uint64_t>(kMax), kMax},          // 2^63 - 1
      {static_cast<std::uint64_t>(kMax) + 1, kMax},      // 2^63
      {std::numeric_limits<std::uint64_t>::max(), kMax},  // 2^64 - 1
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clamp_to_i64(in), out) << in;
}

TEST(UploadProgress, CountsProcessedAndUploadedFiles) {
  UploadProgress progress;
  upload_progress_tick(progress, true);
  upload_progress_tick(progress, false);
  EXPECT_EQ(progress.files_processed, 2u);
  EXPECT_EQ(progress.files_uploaded, 1u);
  // At the maximum the processed count stays put instead of wrapping to 0, and the uploaded count
  // still rises on its own.
  progress.files_processed = std::numeric_limits<std::uint64_t>::max();
  upload_progress_tick(progress, true);
  EXPECT_EQ(progress.files_processed, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(progress.files_uploaded, 2u);
  EXPECT_EQ(saturating_add(std::numeric_limits<std::uint64_t>::max() - 1, 2), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_add(2, 3), 5u);
}

TEST(Shell, DefaultInvocationIsMarked) {
  const ShellInvocation invocation = default_shell_invocation();
  EXPECT_TRUE(invocation.default_command);
  ASSERT_FALSE(invocation.argv.empty());
  EXPECT_EQ(invocation.argv.front(), "bash");
}

TEST(UdpForward, TheDatagramReceiverIsTakenOnce) {
  auto [tx, rx] = runtime::make_channel<rpc::session::udp::Packet>();
  DatagramReceiverSlot slot(std::move(rx));
  EXPECT_TRUE(slot.take().has_value());
  EXPECT_FALSE(slot.take().has_value());
}

// Starts `sh -c script` with its output on two pipes.
LocalChild start(const std::string& script) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::string args[] = {"sh", "-c", script};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawnp(&pid, "sh", &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copies of the write ends: a reader sees the end of a pipe only once
  // every write end is closed, so the child's exit alone wouldn't end the output.
  close(out[1]);
  close(err[1]);
  return LocalChild{pid, out[0], err[0]};
}

TEST(LocalCommand, CollectsBothOutputsOrReportsTheFailure) {
  boost::asio::io_context io;
  // More than a pipe holds on both streams at once: read together or stall.
  auto ok = test::run_coro(io, complete_local_command({"sh"}, start("head -c 200000 /dev/zero; head -c 100000 /dev/zero >&2")));
  ASSERT_TRUE(ok.has_value()) << ok.error().chain();
  EXPECT_EQ(ok->stdout_bytes.size(), 200000u);
  EXPECT_EQ(ok->stderr_bytes.size(), 100000u);

  // The shell's printf turns \377 into the byte 0xFF, which isn't valid UTF-8, and the error text
  // shows U+FFFD (EF BF BD) in its place. The command reported is the list passed in, not the
  // script that ran.
  auto failed = test::run_coro(io, complete_local_command({"git", "status"}, start("printf 'bad \\377 byte' >&2; exit 3")));
  ASSERT_FALSE(failed.has_value());
  const auto* e = failed.error().as<sdk_error::LocalCommandFailed>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->exit_code, 3);
  EXPECT_EQ(e->stderr_text, "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(e->command, (std::vector<std::string>{"git", "status"}));

  // The shell kills itself with a signal, so there is no exit status to report and -1 takes its
  // place.
  auto killed = test::run_coro(io, complete_local_command({"sh"}, start("kill -9 $$")));
  ASSERT_FALSE(killed.has_value());
  ASSERT_NE(killed.error().as<sdk_error::LocalCommandFailed>(), nullptr);
  EXPECT_EQ(killed.error().as<sdk_error::LocalCommandFailed>()->exit_code, -1);
}

}  // namespace
}  // namespace ze::core
