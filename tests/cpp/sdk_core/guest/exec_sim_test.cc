// A collected run against the simulator whose mirror to this process's
// standard output fails: mirroring stops for the rest of that run with one
// warning, and the run's output is still collected and returned.
#include "sdk_core/guest/exec.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>

#include "runtime/runtime.h"
#include "sdk_core/client_sim_test.h"

namespace ze::core::guest {
namespace {

constexpr const char* kMirrorFailed = "exec output mirroring failed; output is still collected";

// Points a standard descriptor elsewhere until destroyed.
class Redirect {
 public:
  Redirect(int fd, int to) : fd_(fd), saved_(::dup(fd)) { ::dup2(to, fd); }
  ~Redirect() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int fd_;
  int saved_;
};

class ExecSim : public test::WebMachineSimTest {};

TEST_F(ExecSim, AFailedMirrorWarnsOnceAndTheRunIsStillReturned) {
  // Standard output open read-only: its first write fails. Standard error
  // goes to a file, which must stay empty: mirroring stopped before it.
  const int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  std::FILE* err_file = std::tmpfile();
  ASSERT_NE(err_file, nullptr);
  std::promise<Result<ExecOutput, SdkError>> promise;
  auto future = promise.get_future();
  bool finished = false;
  {
    // Nothing is asserted in here: a failure would be reported on the
    // standard output that is out of order.
    std::fflush(stdout);
    std::fflush(stderr);
    Redirect out(STDOUT_FILENO, read_only);
    Redirect err(STDERR_FILENO, ::fileno(err_file));
    exec(client(), *web, bash_command("echo one; echo two >&2; echo three"), std::nullopt, false,
         Completion<ExecOutput>([&](Result<ExecOutput, SdkError> r) { promise.set_value(std::move(r)); }, nullptr));
    finished = future.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  }
  ::close(read_only);
  ASSERT_TRUE(finished);
  auto run = future.get();
  ASSERT_TRUE(run) << run.error().chain();
  EXPECT_EQ(run->exit_code.value, 0);
  EXPECT_EQ(run->stdout_text, "one\nthree\n");
  EXPECT_EQ(run->stderr_text, "two\n");
  std::fseek(err_file, 0, SEEK_END);
  EXPECT_EQ(std::ftell(err_file), 0L);
  std::fclose(err_file);

  const auto warnings = events_named(kMirrorFailed);
  ASSERT_EQ(warnings.size(), 1u);
  const auto& warning = warnings.front();
  EXPECT_EQ(warning.level, tracing::Level::warn);
  EXPECT_EQ(warning.target, "ze_sdk_core::client::exec");
  std::vector<std::string> names;
  for (const auto& f : warning.fields) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"vm_id", "stream", "error"}));
  EXPECT_EQ(test::field_of(warning.fields, "vm_id"), web->hyphenated());
  EXPECT_EQ(test::field_of(warning.fields, "stream"), "stdout");
  EXPECT_EQ(test::field_of(warning.fields, "error"), "Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace ze::core::guest
