// A local port forward whose accepts fail for a while, the way they do when
// the process has no file descriptor left: the loop waits between attempts
// instead of spinning a runtime thread, and serves the connection that
// waited once descriptors are back.
#include "sdk_core/guest/local_forward.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "runtime/runtime.h"
#include "sdk_core/client_sim_test.h"

namespace ze::core::guest {
namespace {

using namespace std::chrono_literals;
using test::control;
using test::sim;

constexpr std::uint16_t kEchoPort = 7;  // the simulator's guest echoes on it
constexpr const char* kAcceptFailed = "local port-forward accept failed";

// Takes every descriptor the process may still open, until destroyed or
// ended. The soft limit is lowered first so that there are few to take.
class DescriptorDrought {
 public:
  DescriptorDrought() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 1024);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    const int source = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (source < 0) {
      last_errno_ = errno;
      return;
    }
    held_.push_back(source);
    for (;;) {
      const int fd = ::fcntl(source, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) {
        last_errno_ = errno;
        break;
      }
      held_.push_back(fd);
    }
  }
  ~DescriptorDrought() { end(); }
  DescriptorDrought(const DescriptorDrought&) = delete;
  DescriptorDrought& operator=(const DescriptorDrought&) = delete;

  void end() {
    for (const int fd : held_) ::close(fd);
    held_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  // Why the last descriptor could not be had: EMFILE when all were taken.
  int last_errno() const { return last_errno_; }

 private:
  rlimit saved_{};
  std::vector<int> held_;
  int last_errno_ = 0;
};

// A blocking TCP client. Its socket is made at once, so that it can
// connect when the process has no descriptor left (the kernel completes the
// handshake into the listener's backlog, whether or not it accepts).
class LocalClient {
 public:
  LocalClient() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const timeval limit{20, 0};
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~LocalClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  LocalClient(const LocalClient&) = delete;
  LocalClient& operator=(const LocalClient&) = delete;

  bool connect(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  // Sends `text`, ends the data, and reads everything until the far end's.
  std::string round_trip(std::string_view text) {
    if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return "send failed";
    ::shutdown(fd_, SHUT_WR);
    std::string got;
    char buffer[256];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return got;
      if (n < 0) return got + " [recv failed: errno " + std::to_string(errno) + "]";
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

class LocalForwardAccept : public test::ClientSimTest {
 protected:
  void SetUp() override {
    ClientSimTest::SetUp();
    const test::Json model = control().command(R"({"cmd": "model"})");
    for (const auto& m : model["model"]["machines"].array) {
      if (m["name"].string == "web") web = uuid::Uuid::parse(m["id"].string);
    }
    ASSERT_TRUE(web);
    ASSERT_TRUE(runtime::start());
  }

  std::size_t failed_accepts() const { return events_named(kAcceptFailed).size(); }

  std::optional<uuid::Uuid> web;
};

TEST_F(LocalForwardAccept, PausesAfterAFailedAcceptAndServesOnceItSucceeds) {
  std::promise<Result<std::shared_ptr<LocalForward>, SdkError>> opened;
  forward_port(client(), *web, kEchoPort, 0,
               Completion<std::shared_ptr<LocalForward>>(
                   [&](Result<std::shared_ptr<LocalForward>, SdkError> r) { opened.set_value(std::move(r)); },
                   nullptr));
  auto forward = opened.get_future().get();
  ASSERT_TRUE(forward) << forward.error().chain();
  const auto forward_handle = *forward;

  {
    LocalClient waiting;
    DescriptorDrought drought;
    ASSERT_EQ(drought.last_errno(), EMFILE);
    // The connection waits in the backlog while no accept can take it.
    ASSERT_TRUE(waiting.connect(local_forward_local_port(*forward_handle)));

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (failed_accepts() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_GT(failed_accepts(), 0u);
    // The window is what is measured: each failed attempt is followed by
    // a pause of 100 ms, so a loop that spun would fail thousands of times.
    const std::size_t before = failed_accepts();
    std::this_thread::sleep_for(450ms);
    const std::size_t during = failed_accepts() - before;
    EXPECT_GE(during, 1u);
    EXPECT_LE(during, 6u);
    const auto failures = events_named(kAcceptFailed);
    const std::string no_descriptor = std::error_code(EMFILE, std::generic_category()).message();
    EXPECT_EQ(test::field_of(failures.front().fields, "error"), no_descriptor);

    drought.end();
    // The next attempt takes the connection and tunnels it to the machine.
    EXPECT_EQ(waiting.round_trip("ping"), "ping");
  }
  std::size_t dials = 0;
  for (const auto& entry : control().log()) dials += entry["op"].string == "port_forward";
  EXPECT_EQ(dials, 1u);

  std::promise<void> closed;
  local_forward_close(forward_handle, Completion<std::monostate>(
                                          [&](Result<std::monostate, SdkError>) { closed.set_value(); }, nullptr));
  closed.get_future().get();
}

}  // namespace
}  // namespace ze::core::guest
