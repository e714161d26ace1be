// Guest file writes against the simulator when the platform stops reading
// the write's stream: what a write given up then leaves behind.
#include "sdk_core/guest/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "sdk_core/client_sim_test.h"

namespace ze::core::guest {
namespace {

using namespace std::chrono_literals;
using test::control;
using test::Json;

class FileWriteSim : public test::WebMachineSimTest {
 protected:
  // The notes of the latest "vm.fs.write_bytes" call.
  Json notes() {
    Json all = control().command(R"({"cmd": "notes", "op": "vm.fs.write_bytes"})")["notes"];
    return all.array.empty() ? Json{} : all[all.array.size() - 1];
  }
};

// 16 MiB the guest lacks, on a stream that gets no credit past its first
// window: the write's pieces wait for room. Given up there, it ends at once,
// the platform sees its stream reset (never finished) and nothing is
// stored; the client is let go (the fixture checks that at the end).
TEST_F(FileWriteSim, AWriteGivenUpWhileItsPiecesWaitForRoomIsResetAtOnce) {
  control().fault("vm.fs.write_bytes", R"({"kind": "stall"})");
  const auto chunks_held = [] {
    return control().command(R"({"cmd": "guest", "machine": "web"})")["chunk_count"].number;
  };
  const double held_before = chunks_held();
  FileBytes content(16 << 20);
  std::mt19937_64 rng(7);
  for (auto& b : content) b = static_cast<std::uint8_t>(rng());
  auto cancel = std::make_shared<CallCancel>();
  auto promise = std::make_shared<std::promise<Result<std::uint64_t, SdkError>>>();
  auto outcome = promise->get_future();
  write_with_mode(client(), *web, "/srv/big", std::move(content), std::nullopt,
                  Completion<std::uint64_t>([promise](auto r) { promise->set_value(std::move(r)); }, cancel));
  ASSERT_TRUE(test::run_until(io, [&] { return !notes().is_null(); }));
  // Long past what the stream takes before its window is spent.
  ASSERT_EQ(outcome.wait_for(500ms), std::future_status::timeout) << "the write was not held";

  const auto cancelled_at = std::chrono::steady_clock::now();
  cancel->cancel();
  ASSERT_EQ(outcome.wait_for(1s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 500ms);
  auto result = outcome.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().error_code(), ErrorCode::cancelled) << result.error().chain();
  ASSERT_TRUE(test::run_until(io, [&] { return !notes()["client_reset"].is_null(); }, 2s));
  EXPECT_TRUE(notes()["client_finished"].is_null());
  EXPECT_EQ(chunks_held(), held_before);  // the guest keeps a write's chunks only at its clean end
}

}  // namespace
}  // namespace ze::core::guest
