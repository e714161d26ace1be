// Local port forwards against the simulator: accepts that fail for a while,
// the way they do when the process has no file descriptor left (the loop
// waits between attempts instead of spinning a runtime thread, reports
// nothing, and serves the connection that waited once descriptors are
// back), and tunnels that fail (only their own connection ends, and the
// failure is logged).
#include "sdk_core/guest/local_forward.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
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

// The CPU time this process has used so far, all its threads together.
std::chrono::nanoseconds process_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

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
    if (!send(text)) return "send failed";
    ::shutdown(fd_, SHUT_WR);
    return read_to_end();
  }
  bool send(std::string_view text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Everything until the far end's end, then " [recv failed: errno N]" if
  // it broke off instead.
  std::string read_to_end() {
    std::string got;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return got;
      if (n < 0) return got + " [recv failed: errno " + std::to_string(errno) + "]";
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // "127.0.0.1:port", as the forward sees this client.
  std::string address() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }

 private:
  int fd_;
};

class LocalForwardSim : public test::WebMachineSimTest {
 protected:
  Result<std::shared_ptr<LocalForward>, SdkError> open(std::uint16_t remote_port) {
    std::promise<Result<std::shared_ptr<LocalForward>, SdkError>> opened;
    forward_port(client(), *web, remote_port, 0,
                 Completion<std::shared_ptr<LocalForward>>(
                     [&](Result<std::shared_ptr<LocalForward>, SdkError> r) { opened.set_value(std::move(r)); },
                     nullptr));
    return opened.get_future().get();
  }

  static void close(const std::shared_ptr<LocalForward>& forward) {
    std::promise<void> closed;
    local_forward_close(forward, Completion<std::monostate>(
                                     [&](Result<std::monostate, SdkError>) { closed.set_value(); }, nullptr));
    closed.get_future().get();
  }

};

TEST_F(LocalForwardSim, PausesAfterAFailedAcceptAndServesOnceItSucceeds) {
  auto forward = open(kEchoPort);
  ASSERT_TRUE(forward) << forward.error().chain();
  const auto forward_handle = *forward;

  {
    LocalClient waiting;
    DescriptorDrought drought;
    ASSERT_EQ(drought.last_errno(), EMFILE);
    // The connection waits in the backlog while no accept can take it.
    ASSERT_TRUE(waiting.connect(local_forward_local_port(*forward_handle)));

    // Every accept fails from now on. Each failure is followed by a pause
    // of 100 ms, so the loop idles through the window measured here; one
    // that retried at once would keep a runtime thread busy all along.
    const std::size_t events_before = sink->events().size();
    std::this_thread::sleep_for(50ms);
    const auto cpu_before = process_cpu_time();
    std::this_thread::sleep_for(450ms);
    const auto cpu_during = process_cpu_time() - cpu_before;
    EXPECT_LT(cpu_during, 150ms);
    // A failed accept is not reported.
    const auto events = sink->events();
    for (std::size_t i = events_before; i < events.size(); ++i) ADD_FAILURE() << events[i].message;

    drought.end();
    // The next attempt takes the connection and tunnels it to the machine.
    EXPECT_EQ(waiting.round_trip("ping"), "ping");
  }
  std::size_t dials = 0;
  for (const auto& entry : control().log()) dials += entry["op"].string == "port_forward";
  EXPECT_EQ(dials, 1u);

  close(forward_handle);
}

constexpr const char* kConnectionEnded = "local port-forward connection ended";

// A tunnel that fails ends its own connection only: a dial that fails
// closes it without data and without a reset, a tunnel that breaks resets
// it. Either is logged with the peer and the error that caused it, and the
// next connection carries data as before; a connection that ends cleanly is
// not logged.
TEST_F(LocalForwardSim, AFailedTunnelIsLoggedAndTheNextConnectionCarriesData) {
  constexpr std::uint16_t kRefusedPort = 1;  // nothing listens there
  constexpr std::uint16_t kResetsPort = 13;  // the stream breaks after 4096 bytes
  struct Case {
    const char* name;
    std::uint16_t remote_port;
    std::optional<std::uint16_t> first_plan_port;  // where the platform sends the first dial
    std::string first_sends;
    std::string first_gets;  // what the first connection reads to its end
    std::string error;
  };
  // The error is the failure's own text, without its causes.
  const Case cases[] = {
      {"dial fails", kEchoPort, kRefusedPort, "", "", "upstream connection refused: connection refused: 127.0.0.1:1"},
      {"tunnel breaks", kResetsPort, std::nullopt, std::string(4096, 'r'), " [recv failed: errno 104]",
       "failed to mirror exec output to port-forward client-bound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control().reset();
    const std::size_t before = events_named(kConnectionEnded).size();
    if (c.first_plan_port) {
      control().command(R"({"cmd": "script", "op": "vm.port_forward", "attempt": 1, "script": {"steps": [)"
                        R"({"reply": {"plan": {"vm_id": ")" +
                        web->hyphenated() + R"(", "port": )" + std::to_string(*c.first_plan_port) + "}}}]}}");
    }
    auto forward = open(c.remote_port);
    ASSERT_TRUE(forward) << forward.error().chain();
    const std::uint16_t port = local_forward_local_port(**forward);

    LocalClient first;
    ASSERT_TRUE(first.connect(port));
    const std::string peer = first.address();
    ASSERT_TRUE(first.send(c.first_sends));
    std::string got = first.read_to_end();
    // A broken tunnel may pass on some of the echo before the reset.
    got.erase(0, got.find_first_not_of('r'));
    EXPECT_EQ(got, c.first_gets);

    LocalClient second;
    ASSERT_TRUE(second.connect(port));
    EXPECT_EQ(second.round_trip("still here"), "still here");

    close(*forward);
    const auto ended = events_named(kConnectionEnded);
    ASSERT_EQ(ended.size(), before + 1);
    EXPECT_EQ(ended.back().level, tracing::Level::debug);
    EXPECT_EQ(test::field_of(ended.back().fields, "peer"), peer);
    EXPECT_EQ(test::field_of(ended.back().fields, "error"), c.error);
  }
}

// The close aborts a tunnel whose dial waits for the platform's plan: the
// dial unwinds from that wait, and no later step of it is ever sent.
TEST_F(LocalForwardSim, CloseEndsADialUnderWay) {
  control().reset();
  control().fault("vm.port_forward", R"({"kind": "delay", "seconds": 0.3})");
  auto forward = open(kEchoPort);
  ASSERT_TRUE(forward) << forward.error().chain();
  LocalClient waiting;
  ASSERT_TRUE(waiting.connect(local_forward_local_port(**forward)));
  auto ops = [] {
    std::vector<std::string> seen;
    for (const auto& entry : control().log()) seen.push_back(entry["op"].string);
    return seen;
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ops().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  close(*forward);
  EXPECT_EQ(waiting.read_to_end(), " [recv failed: errno 104]");
  std::this_thread::sleep_for(600ms);  // the held plan has come back by now, to nobody
  EXPECT_EQ(ops(), std::vector<std::string>{"vm.port_forward"});
}

}  // namespace
}  // namespace ze::core::guest
