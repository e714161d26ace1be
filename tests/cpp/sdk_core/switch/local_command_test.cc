/*
 * Runs complete_local_command against real shells. Each case calls start(), which spawns the
 * script and hands over the pid with the read ends of both pipes, and then drives the coroutine to
 * its end on a shared io_context. A zero exit gives the collected bytes; a nonzero exit or a death
 * by signal gives LocalCommandFailed.
 */
#include "sdk_core/switch/local_command.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

#include "rpc_transport/quic/run_coro.h"

extern char** environ;

namespace ze::core {
namespace {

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
  // While the parent still held a write end, reading that pipe would never reach end of file.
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

  auto failed = test::run_coro(io, complete_local_command({"git", "status"}, start("printf 'bad \\377 byte' >&2; exit 3")));
  ASSERT_FALSE(failed.has_value());
  const auto* e = failed.error().as<sdk_error::LocalCommandFailed>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->exit_code, 3);
  // Octal 377 is the byte 0xFF, which no UTF-8 text contains, so it comes back as U+FFFD, encoded
  // EF BF BD.
  EXPECT_EQ(e->stderr_text, "bad \xEF\xBF\xBD byte");
  // The error carries the command given as the first argument, not the script that ran.
  EXPECT_EQ(e->command, (std::vector<std::string>{"git", "status"}));

  auto killed = test::run_coro(io, complete_local_command({"sh"}, start("kill -9 $$")));
  ASSERT_FALSE(killed.has_value());
  ASSERT_NE(killed.error().as<sdk_error::LocalCommandFailed>(), nullptr);
  // A killed process has no exit status, hence -1.
  EXPECT_EQ(killed.error().as<sdk_error::LocalCommandFailed>()->exit_code, -1);
}

}  // namespace
}  // namespace ze::core
