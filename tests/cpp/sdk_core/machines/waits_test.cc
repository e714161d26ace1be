// The readiness wait and the snapshot wait, on a clock the test moves.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "run_coro.h"
#include "sdk_core/machines/branch_awaitable.h"
#include "sdk_core/machines/readiness_awaitable.h"

namespace ze::core::machines {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace sr = rpc::ops::vm::system_ready;

const uuid::Uuid kVm = *uuid::Uuid::parse("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");

// A clock that only moves when the test says so; a sleep moves it.
struct FakeTime {
  Clock::time_point now = Clock::time_point(std::chrono::hours(1));
  std::vector<std::chrono::nanoseconds> sleeps;
  // Both lambdas capture this, so the FakeTime must stay in place for as long as the returned
  // clock is in use.
  ReadyClock ready_clock() {
    return ReadyClock{[this] { return now; },
                      [this](std::chrono::nanoseconds d) -> boost::asio::awaitable<void> {
                        // The sleep is recorded, the clock moves and the coroutine finishes
                        // without suspending, so a wait of many minutes takes no real time.
                        sleeps.push_back(d);
                        now += d;
                        co_return;
                      }};
  }
};

// Answers each question by a script: how long the "platform" holds it and
// what it says. Records the hold asked of every attempt.
struct Platform {
  // The same clock that the loop reads, so time spent inside an answer is time the loop sees pass.
  FakeTime& time;
  std::vector<std::uint64_t> holds;
  std::function<Result<ReadyReply, SdkError>(std::size_t question, ReadyRequestBuilder& build)> script;
  std::size_t questions = 0;
  AskReady ask() {
    return [this](ReadyRequestBuilder build) -> boost::asio::awaitable<Result<ReadyReply, SdkError>> {
      // The script gets the index of the question, counted from 0, and questions ends up as the
      // number asked.
      co_return script(questions++, build);
    };
  }
  // Answers as a platform that replies after for_how_long, or when the hold runs out if that comes
  // first. An answer due after 600 s to a question with a hold of 540000 ms moves the clock by 540
  // s. A script that does not go through here must move the clock and record its holds itself.
  Result<ReadyReply, SdkError> held(ReadyRequestBuilder& build, std::chrono::milliseconds for_how_long, bool ready) {
    const ReadyRequest r = build(1);
    holds.push_back(r.wait_ms);
    time.now += std::min<Clock::duration>(for_how_long, std::chrono::milliseconds(r.wait_ms));
    if (ready) return ReadyReply(sr::Ready{"2026-01-01T00:00:00Z"});
    return ReadyReply(sr::NotReady{});
  }
};

TEST(WaitReady, ZeroTimeoutAsksOnceUnheld) {
  boost::asio::io_context io;
  FakeTime t;
  Platform p{t, {}, {}};
  p.script = [&](std::size_t, ReadyRequestBuilder& b) { return p.held(b, 0ms, false); };
  auto r = testing::run_coro(io, wait_ready_loop(p.ask(), kVm, rpc::ReadinessTier::booted, 0, t.ready_clock()));
  ASSERT_TRUE(r);
  // Running out of time is a successful result that holds false, so r and *r are checked apart.
  EXPECT_FALSE(*r);
  EXPECT_EQ(p.holds, std::vector<std::uint64_t>{0});
}

TEST(WaitReady, AnUnheldNotReadyIsAskedAgainEvery250msThenOnceAtTheDeadline) {
  boost::asio::io_context io;
  FakeTime t;
  Platform p{t, {}, {}};
  // An answer after 0 ms takes no time, so the clock moves only by the loop's own sleeps: 250 +
  // 250 + 100 = 600 ms.
  p.script = [&](std::size_t, ReadyRequestBuilder& b) { return p.held(b, 0ms, false); };
  auto r = testing::run_coro(io, wait_ready_loop(p.ask(), kVm, rpc::ReadinessTier::booted, 600, t.ready_clock()));
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  // 600, 350, 100 left at the starts; the last sleep is cut to 100 ms and
  // one more question goes out unheld.
  EXPECT_EQ(p.holds, (std::vector<std::uint64_t>{600, 350, 100, 0}));
  EXPECT_EQ(t.sleeps, (std::vector<std::chrono::nanoseconds>{250ms, 250ms, 100ms}));
}

TEST(WaitReady, LongBudgetsAreHeldAtMost540sAndTheRestNext) {
  boost::asio::io_context io;
  FakeTime t;
  Platform p{t, {}, {}};
  // Question 0 uses up its whole hold of 540 s and leaves 60 s of the 600 s. Question 1 asks for
  // those 60 s and is answered ready just as the deadline comes, which still counts as ready.
  p.script = [&](std::size_t q, ReadyRequestBuilder& b) { return p.held(b, 600s, q == 1); };
  auto r = testing::run_coro(io, wait_ready_loop(p.ask(), kVm, rpc::ReadinessTier::booted, 600000, t.ready_clock()));
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(p.holds, (std::vector<std::uint64_t>{540000, 60000}));
  EXPECT_TRUE(t.sleeps.empty());  // a question held 250 ms or more is followed at once
}

TEST(WaitReady, ARetriedAttemptCarriesTheHoldThatIsLeft) {
  // The first attempt of a question fails in transport after 500 s; the
  // retry must not ask for another 540 s past the caller's deadline.
  boost::asio::io_context io;
  FakeTime t;
  Platform p{t, {}, {}};
  std::vector<std::uint64_t> attempts;
  p.script = [&](std::size_t, ReadyRequestBuilder& b) -> Result<ReadyReply, SdkError> {
    // The builder is called twice within one question, as a retry does. It works out the hold from
    // the clock at each call: 600 s are left at first and are capped to 540000 ms, and after 500 s
    // there are 100000 ms left.
    attempts.push_back(b(1).wait_ms);
    t.now += 500s;
    attempts.push_back(b(2).wait_ms);
    // Using up the second hold puts the clock at 600 s, the deadline itself. The two recorded
    // attempts show that no further question follows.
    t.now += std::chrono::milliseconds(attempts.back());
    return ReadyReply(sr::NotReady{});
  };
  auto r = testing::run_coro(io, wait_ready_loop(p.ask(), kVm, rpc::ReadinessTier::booted, 600000, t.ready_clock()));
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(attempts, (std::vector<std::uint64_t>{540000, 100000}));
}

TEST(WaitReady, TheLargestTimeoutSaturates) {
  boost::asio::io_context io;
  FakeTime t;
  Platform p{t, {}, {}};
  p.script = [&](std::size_t q, ReadyRequestBuilder& b) { return p.held(b, 1s, q == 2); };
  // This many milliseconds, counted in nanoseconds, does not fit in 64 bits. The deadline must be
  // capped instead of wrapping into the past, and the holds then stay at 540000 ms for all three
  // questions.
  const std::uint64_t huge = std::numeric_limits<std::int64_t>::max();
  auto r = testing::run_coro(io, wait_ready_loop(p.ask(), kVm, rpc::ReadinessTier::booted, huge, t.ready_clock()));
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(p.holds, (std::vector<std::uint64_t>{540000, 540000, 540000}));
  EXPECT_EQ(saturating_deadline(t.now, std::numeric_limits<std::uint64_t>::max()), Clock::time_point::max());
}

TEST(WaitReady, AnErrorEndsTheWaitAtOnce) {
  boost::asio::io_context io;
  FakeTime t;
  Platform p{t, {}, {}};
  p.script = [&](std::size_t, ReadyRequestBuilder&) -> Result<ReadyReply, SdkError> {
    return fail(SdkError(sdk_error::Rpc{rpc::error::NotFound{}}));
  };
  auto r = testing::run_coro(io, wait_ready_loop(p.ask(), kVm, rpc::ReadinessTier::booted, 60000, t.ready_clock()));
  ASSERT_FALSE(r);
  // The budget of 60 s leaves room for many more questions, so a count of 1 shows that the loop
  // does not ask again after an error.
  EXPECT_EQ(p.questions, 1u);
}

// ---- snapshot wait ----

const uuid::Uuid kSnap = *uuid::Uuid::parse("0190a1b2-c3d4-7e5f-8a9b-00000000000a");

// A listing row with the id that the tests wait for; just the id and the status are filled in.
rpc::SnapshotVm row(rpc::SnapshotVmStatus status) {
  rpc::SnapshotVm r;
  r.id = kSnap.bytes();
  r.status = status;
  return r;
}

using Poll = std::function<Result<std::vector<rpc::SnapshotVm>, SdkError>(std::size_t)>;

struct SnapshotRun {
  // A placeholder that run_snapshot_wait overwrites with the outcome of the wait.
  Result<branch::SnapshotWait, SdkError> result = branch::SnapshotWait::timed_out;
  std::size_t polls = 0;
  std::vector<std::chrono::nanoseconds> sleeps;
};

// Runs one wait on a fresh clock and reports its outcome, its polls and its pauses. The poll
// function gets an index counted from 0. The list lambda refers to locals of this function, which
// works because run_coro hands back the result before they go out of scope.
SnapshotRun run_snapshot_wait(std::uint64_t timeout_ms, Poll poll) {
  boost::asio::io_context io;
  FakeTime t;
  SnapshotRun run;
  branch::ListSnapshots list = [&]() -> boost::asio::awaitable<Result<std::vector<rpc::SnapshotVm>, SdkError>> {
    co_return poll(run.polls++);
  };
  auto clock = t.ready_clock();
  branch::WaitClock wait_clock{clock.now, clock.sleep};
  run.result = testing::run_coro(io, branch::wait_for_snapshot(list, kSnap, timeout_ms, wait_clock, nullptr));
  run.sleeps = t.sleeps;
  return run;
}

// A failed poll, told apart from the others by its index.
SdkError refused(std::size_t poll) {
  return SdkError(sdk_error::Transport{
      rpc_transport::transport_error::Connect{"https://h/rpc", "refused at poll " + std::to_string(poll)}});
}

TEST(SnapshotWait, Outcomes) {
  using S = rpc::SnapshotVmStatus;
  using W = branch::SnapshotWait;
  using Rows = std::vector<rpc::SnapshotVm>;
  {
    SCOPED_TRACE("capturing, then ready after one 250 ms pause");
    auto run = run_snapshot_wait(60000, [](std::size_t i) { return Rows{row(i == 0 ? S::capturing : S::ready)}; });
    EXPECT_EQ(run.result.value(), W::ready);
    EXPECT_EQ(run.sleeps, (std::vector<std::chrono::nanoseconds>{250ms}));
  }
  {
    SCOPED_TRACE("never listed: three looks 2 s apart, then gone");
    // An empty listing is not final until the third look. The looks fall at 0, 2 and 4 s, well
    // inside the 10 s.
    auto run = run_snapshot_wait(10000, [](std::size_t) { return Rows{}; });
    EXPECT_EQ(run.result.value(), W::gone);
    EXPECT_EQ(run.polls, 3u);
    EXPECT_EQ(run.sleeps, (std::vector<std::chrono::nanoseconds>{2s, 2s}));
  }
  {
    SCOPED_TRACE("never listed, 3 s budget: timed out after two looks");
    // The looks fall at 0 and 2 s. A third would be due at 4 s, past the budget, so the wait
    // cannot conclude that the snapshot is gone.
    auto run = run_snapshot_wait(3000, [](std::size_t) { return Rows{}; });
    EXPECT_EQ(run.result.value(), W::timed_out);
    EXPECT_EQ(run.polls, 2u);
  }
  {
    SCOPED_TRACE("seen capturing, then missing: gone at once");
    // Once the row has been seen, a single empty listing is enough, unlike the three looks needed
    // for a snapshot that was not listed before.
    auto run = run_snapshot_wait(60000, [](std::size_t i) { return i == 0 ? Rows{row(S::capturing)} : Rows{}; });
    EXPECT_EQ(run.result.value(), W::gone);
    EXPECT_EQ(run.polls, 2u);
  }
  {
    SCOPED_TRACE("pauses grow once seen");
    // Polls 0 to 4 find it capturing and give five pauses, which double from 250 ms up to 2 s and
    // then stay there. Poll 5 finds it failed.
    auto run = run_snapshot_wait(60000, [](std::size_t i) { return Rows{row(i < 5 ? S::capturing : S::failed)}; });
    EXPECT_EQ(run.result.value(), W::failed);
    EXPECT_EQ(run.sleeps, (std::vector<std::chrono::nanoseconds>{250ms, 500ms, 1s, 2s, 2s}));
  }
  {
    SCOPED_TRACE("timeout 0: one poll");
    auto run = run_snapshot_wait(0, [](std::size_t) { return Rows{row(S::capturing)}; });
    EXPECT_EQ(run.result.value(), W::timed_out);
    EXPECT_EQ(run.polls, 1u);
  }
  // The one poll of a zero timeout settles the wait whatever it finds: what
  // is settled already, or the error of that poll.
  struct ZeroTimeout {
    const char* name;
    Result<Rows, SdkError> reply;
    std::optional<W> want;  // nothing: the poll's error
  } zero_timeout[] = {
      {"timeout 0, already ready", Rows{row(S::ready)}, W::ready},
      {"timeout 0, already failed", Rows{row(S::failed)}, W::failed},
      {"timeout 0, the poll fails", fail(refused(0)), std::nullopt},
  };
  for (const auto& c : zero_timeout) {
    SCOPED_TRACE(c.name);
    auto run = run_snapshot_wait(0, [&](std::size_t) { return c.reply; });
    EXPECT_EQ(run.polls, 1u);
    EXPECT_TRUE(run.sleeps.empty());
    if (c.want) {
      EXPECT_EQ(run.result.value(), *c.want);
    } else {
      ASSERT_FALSE(run.result);
      // Errors are compared by the text of their chain, which holds the poll index that refused
      // puts in.
      EXPECT_EQ(run.result.error().chain(), refused(0).chain());
    }
  }
}

TEST(SnapshotWait, TheLastErrorCountsOnlyWhenTheLastPollFailed) {
  auto broken = [] { return SdkError(sdk_error::Rpc{rpc::error::Unauthorized{}}); };
  // Each poll fails differently: the wait ends with the last one's error.
  auto all_fail = run_snapshot_wait(5000, [](std::size_t i) -> Result<std::vector<rpc::SnapshotVm>, SdkError> {
    return fail(refused(i));
  });
  ASSERT_FALSE(all_fail.result);
  EXPECT_EQ(all_fail.polls, 3u);  // at 0, 2 and 4 s of the 5 s
  EXPECT_EQ(all_fail.result.error().chain(), refused(2).chain());
  // Poll 0 fails and polls 1 and 2 find an empty listing. The early error is dropped because a
  // later poll succeeded. The failed poll does not count as a look that found nothing either, so
  // there are two such looks and the outcome is timed_out, not gone.
  auto one_good = run_snapshot_wait(5000, [&](std::size_t i) -> Result<std::vector<rpc::SnapshotVm>, SdkError> {
    if (i == 1) return std::vector<rpc::SnapshotVm>{};
    if (i == 0) return fail(broken());
    return std::vector<rpc::SnapshotVm>{};
  });
  EXPECT_EQ(one_good.result.value(), branch::SnapshotWait::timed_out);
}

}  // namespace
}  // namespace ze::core::machines
