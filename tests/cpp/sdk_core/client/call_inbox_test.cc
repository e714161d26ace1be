#include "sdk_core/client/call_inbox.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ze::core {
namespace {

// Starts from another thread run on the home thread in submission order,
// including one that arrives while a batch is running (it finds the queue
// empty and must post a batch of its own); a start submitted on the home
// thread runs at once, inside the start that submitted it.
TEST(CallInbox, StartsRunOnHomeInOrderAndNoneIsLost) {
  boost::asio::io_context home;
  auto inbox = std::make_shared<CallInbox>();
  std::mutex mu;
  std::vector<std::string> ran;
  std::thread::id home_thread;
  bool off_home = false;
  auto note = [&](std::string what) {
    std::lock_guard lock(mu);
    if (std::this_thread::get_id() != home_thread) off_home = true;
    ran.push_back(std::move(what));
  };

  std::promise<void> batch_running, late_submitted;
  auto late_done = std::make_shared<std::promise<void>>();
  inbox->submit(home, [&] {
    note("a");
    batch_running.set_value();
    late_submitted.get_future().wait();
  });
  inbox->submit(home, [&] {
    inbox->submit(home, [&] { note("b-inner"); });
    note("b");
  });

  auto guard = boost::asio::make_work_guard(home);
  std::thread worker([&] {
    {
      std::lock_guard lock(mu);
      home_thread = std::this_thread::get_id();
    }
    home.run();
  });
  batch_running.get_future().wait();
  inbox->submit(home, [&, late_done] {
    note("late");
    late_done->set_value();
  });
  late_submitted.set_value();

  ASSERT_EQ(late_done->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  guard.reset();
  worker.join();
  EXPECT_FALSE(off_home);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b-inner", "b", "late"}));
}

}  // namespace
}  // namespace ze::core
