// The simulator fixture of the client core's tests: a client of the test's
// own on the simulator's platform endpoint, as an application would make it.
// Once the test has let go of its clients, the state of each must go too
// (release_check.h).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/settings.h"
#include "rpc_transport/rpc_sim.h"
#include "runtime/runtime.h"
#include "sdk_core/client/client_inner.h"
#include "sdk_core/completion.h"
#include "sdk_core/errors/sdk_error.h"
#include "sdk_core/release_check.h"
#include "support/result.h"
#include "support/url.h"
#include "support/uuid.h"

namespace ze::test {

class ClientSimTest : public SimTest {
 protected:
  void TearDown() override {
    client_.reset();
    made_.expect_released([this](const auto& done) { return run_until(io, done); },
                          "a call, stream, session or forward of this test outlived it: its client is still held");
    SimTest::TearDown();
  }

  // The test's client, made on first use and dropped before the fixture
  // drains its io_context.
  const std::shared_ptr<core::ClientInner>& client() {
    if (!client_) client_ = new_client();
    return client_;
  }

  // A client of its own: the simulator's URL, its token, trusting its CA.
  std::shared_ptr<core::ClientInner> new_client() {
    auto base = url::parse("https://" + sim().host + ":" + std::to_string(sim().port) + "/");
    EXPECT_TRUE(base) << "the simulator's URL does not parse";
    if (!base) return nullptr;
    auto made = std::make_shared<core::ClientInner>(config::ClientSettings{*base, "sim-token", sim().ca_file},
                                                    core::TransportEnvironment{});
    made_.track(made);
    return made;
  }

  // The id of the simulator's machine of that name, if it has one.
  std::optional<uuid::Uuid> sim_machine_id(std::string_view name) {
    const test::Json model = control().command(R"({"cmd": "model"})");
    for (const auto& m : model["model"]["machines"].array) {
      if (m["name"].string == name) return uuid::Uuid::parse(m["id"].string);
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<core::ClientInner> client_;
  ReleaseCheck<core::ClientInner> made_;  // every client this test made
};

// A client test of the operations on the simulator's machine "web", with
// the module's runtime started.
class WebMachineSimTest : public ClientSimTest {
 protected:
  void SetUp() override {
    ClientSimTest::SetUp();
    web = sim_machine_id("web");
    ASSERT_TRUE(web);
    ASSERT_TRUE(runtime::start());
  }

  std::optional<uuid::Uuid> web;
};

// Starts one core operation with a completion and waits for its outcome.
// An operation that never finishes fails the test and ends the process:
// it still refers to this frame.
template <class T, class Start>
Result<T, core::SdkError> result_of(Start start) {
  std::promise<Result<T, core::SdkError>> promise;
  auto future = promise.get_future();
  start(core::Completion<T>([&promise](Result<T, core::SdkError> outcome) { promise.set_value(std::move(outcome)); },
                            nullptr));
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the operation did not finish";
    std::abort();
  }
  return future.get();
}

}  // namespace ze::test
