#include "sdk_core/switch/local_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstring>

#include "support/utf8.h"

namespace ze::core {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::experimental::as_tuple;

// An error text, or empty once the descriptor reached its end.
asio::awaitable<std::string> read_to_end(int fd, std::vector<std::uint8_t>& out) {
  asio::posix::stream_descriptor stream(co_await asio::this_coro::executor, fd);
  std::uint8_t buffer[16384];
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), as_tuple(asio::use_awaitable));
    out.insert(out.end(), buffer, buffer + n);
    if (ec == asio::error::eof) co_return std::string();
    if (ec) co_return ec.message();
  }
}

// Both pipes are at their end, so the child is exiting or has; it is polled
// instead of waited for, which would hold a runtime thread.
asio::awaitable<Result<int, std::string>> reap(pid_t pid) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (std::chrono::milliseconds pause{1};; pause = std::min(pause * 2, std::chrono::milliseconds(100))) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) co_return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) co_return fail(std::string(std::strerror(errno)));
    timer.expires_after(pause);
    co_await timer.async_wait(as_tuple(asio::use_awaitable));
  }
}

// Closes what it holds unless released.
struct Fds {
  int fd[4] = {-1, -1, -1, -1};
  ~Fds() {
    for (int f : fd) {
      if (f >= 0) close(f);
    }
  }
};

}  // namespace

Result<LocalChild, int> spawn_local_command(const std::vector<std::string>& argv,
                                            const std::vector<std::string>& env) {
  Fds pipes;  // stdout read, stdout write, stderr read, stderr write
  if (pipe2(&pipes.fd[0], O_CLOEXEC) != 0 || pipe2(&pipes.fd[2], O_CLOEXEC) != 0) return fail(errno);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 in the child clears close-on-exec on the target descriptor only.
  posix_spawn_file_actions_adddup2(&actions, pipes.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipes.fd[3], 2);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(rc);

  LocalChild child{pid, pipes.fd[0], pipes.fd[2]};
  pipes.fd[0] = pipes.fd[2] = -1;  // the caller owns the read ends; the write ends close here
  return child;
}

asio::awaitable<Result<LocalOutput, SdkError>> complete_local_command(std::vector<std::string> command,
                                                                     LocalChild child) {
  LocalOutput output;
  auto [out_error, err_error] = co_await (read_to_end(child.stdout_fd, output.stdout_bytes) &&
                                          read_to_end(child.stderr_fd, output.stderr_bytes));
  auto exit = co_await reap(child.pid);
  const std::string& io_error = !out_error.empty() ? out_error : err_error;
  if (!io_error.empty()) co_return fail(SdkError(sdk_error::LocalCommandIo{std::move(command), io_error}));
  if (!exit) co_return fail(SdkError(sdk_error::LocalCommandIo{std::move(command), std::move(exit).error()}));
  if (*exit != 0) {
    co_return fail(SdkError(sdk_error::LocalCommandFailed{std::move(command), *exit, lossy_utf8(output.stderr_bytes)}));
  }
  co_return output;
}

}  // namespace ze::core
