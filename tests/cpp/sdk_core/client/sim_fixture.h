// What the streaming tests share: a transport to the simulator, its
// control channel's notes, and running coroutines on the test's io_context.
// Once the test has let go of its transports, each must go too
// (release_check.h): every call or stream on one holds it.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc_transport/client/open_stream.h"
#include "rpc_transport/quic/run_coro.h"
#include "rpc_transport/quic/sim_process.h"
#include "rpc_types/ops/vm.h"
#include "sdk_core/release_check.h"

namespace ze::test {

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A transport to the simulator's platform endpoint, as the client core
  // builds one (trusting the simulator's CA).
  std::shared_ptr<const rpc_transport::TransportHandle> platform();
  // A transport to the agent endpoint, which alone answers the agent's
  // operations, built as a direct connection is: pinned to its certificate
  // and carrying a capability the platform minted for `audience` on the
  // machine the requests of these tests name (the nil id).
  std::shared_ptr<const rpc_transport::TransportHandle> agent(const rpc::ConnectAudience& audience);
  // The platform's "vm.connect_token" reply for `audience` on the nil
  // machine: the agent's address, its fingerprint and the capability.
  rpc::ops::vm::connect_token::Success mint(const rpc::ConnectAudience& audience);

  template <class T>
  T run(boost::asio::awaitable<T> coro, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return run_coro(io_, std::move(coro), limit);
  }

  // Runs the io_context until `done` holds; false when `limit` passed first.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Scripts a fault for every call of `op` (JSON of the fault, or "null").
  void fault(std::string_view op, std::string_view fault_json);
  // Calls of `op` opened from now on get no flow-control credit beyond
  // their stream's first window (1 MiB): what the client sends past it is
  // held, as by a platform that stopped reading.
  void stall(std::string_view op);

  boost::asio::io_context io_;

 private:
  ReleaseCheck<const rpc_transport::TransportHandle> made_;  // every transport this test made
};

// The notes of each call of `op` since the last reset, in call order: one
// flat JSON object each.
std::vector<std::string> notes(std::string_view op);
// A note's value as its JSON text ("12", "true", "\"Bearer x\"", "null"),
// or nothing when the call did not note it.
std::optional<std::string> note(const std::string& notes_object, std::string_view key);
// The note of the n-th call of `op`, nothing when absent.
std::optional<std::string> note_of(std::string_view op, std::size_t call, std::string_view key);

std::vector<std::uint8_t> bytes_of(std::string_view text);

}  // namespace ze::test
