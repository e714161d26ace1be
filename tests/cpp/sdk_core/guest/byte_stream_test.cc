// Writes to a byte session whose outgoing lane nobody frames, as when the
// platform has stopped reading: what a write given up while it waits sends.
#include "sdk_core/guest/byte_stream.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "rpc_transport/streaming/byte_lane.h"
#include "runtime/executor.h"
#include "runtime/runtime.h"

namespace ze::core::guest {
namespace {

using namespace std::chrono_literals;
using Outcome = Result<SessionWrite, SdkError>;

struct PendingWrite {
  std::shared_ptr<CallCancel> cancel;
  std::future<Outcome> outcome;
};

PendingWrite start_write(const std::shared_ptr<ByteSession>& session, Bytes data) {
  auto cancel = std::make_shared<CallCancel>();
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto outcome = promise->get_future();
  byte_session_write(session, std::move(data),
                     Completion<SessionWrite>([promise](Outcome r) { promise->set_value(std::move(r)); }, cancel));
  return {std::move(cancel), std::move(outcome)};
}

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Given up behind an earlier write (at the session's lock) or while waiting
// for room (in the lane's pipe): the bytes not handed on by then are never
// sent, and the next write follows what was.
TEST(ByteSessionWrite, AWriteGivenUpWhileItWaitsSendsNothingMore) {
  ASSERT_TRUE(runtime::start());
  auto [outgoing, framed] = rpc_transport::streaming::lane_channel();
  auto [sink, source] = rpc_transport::streaming::byte_channel();
  auto session = new_byte_session(rpc_transport::spawn_byte_lanes(runtime::io_context().get_executor(),
                                                                  std::move(outgoing), std::move(source), nullptr));

  // More than the lane (32 chunks of 16 KiB), the chunk its task holds and
  // the pipe (64 KiB) take together.
  Bytes big(1 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  auto first = start_write(session, big);
  auto second = start_write(session, bytes_of("second"));
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!framed.sender_waiting_for_room() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(framed.sender_waiting_for_room());
  ASSERT_EQ(first.outcome.wait_for(20ms), std::future_status::timeout);

  second.cancel->cancel();
  ASSERT_EQ(second.outcome.wait_for(1s), std::future_status::ready);
  auto second_outcome = second.outcome.get();
  ASSERT_FALSE(second_outcome);
  EXPECT_EQ(second_outcome.error().error_code(), ErrorCode::cancelled);
  first.cancel->cancel();
  ASSERT_EQ(first.outcome.wait_for(1s), std::future_status::ready);
  auto first_outcome = first.outcome.get();
  ASSERT_FALSE(first_outcome);
  EXPECT_EQ(first_outcome.error().error_code(), ErrorCode::cancelled);

  // Everything the lane gets, until the next write's bytes have come.
  auto third = start_write(session, bytes_of("third"));
  const std::string tail = "third";
  Bytes got;
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < limit) {
    while (auto chunk = framed.try_recv()) got.insert(got.end(), chunk->begin(), chunk->end());
    if (got.size() >= tail.size() && std::equal(tail.begin(), tail.end(), got.end() - tail.size())) break;
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(third.outcome.wait_for(1s), std::future_status::ready);
  ASSERT_TRUE(third.outcome.get());
  ASSERT_GE(got.size(), tail.size());
  // A part of the first write, then the third: nothing of the second, and
  // the rest of the first never.
  const std::size_t of_first = got.size() - tail.size();
  ASSERT_LT(of_first, big.size());
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(of_first), big.begin()));
  EXPECT_EQ(std::string(got.end() - static_cast<std::ptrdiff_t>(tail.size()), got.end()), tail);
}

}  // namespace
}  // namespace ze::core::guest
