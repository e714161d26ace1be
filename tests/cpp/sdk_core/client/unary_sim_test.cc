// call_unary against the simulator: the retry loop as the server sees it
// (its request log), the delays it chooses (through a recording SleepFn,
// so nothing sleeps), its warnings and spans, and how refusals and platform
// errors come back.
#include "sdk_core/client/unary.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "rpc_transport/rpc_sim.h"
#include "rpc_types/catalogue.h"
#include "rpc_types/region.h"
#include "runtime/runtime.h"
#include "sdk_core/account/regions.h"
#include "sdk_core/client_sim_test.h"
#include "sdk_core/unary_op.h"

namespace ze::core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::control;
using test::field_of;
using test::logged_header;
using test::run_coro;
using test::sim;
using RegionList = rpc::ops::region::list::Success;

constexpr const char* kTarget = "ze_sdk_core::client::transport";

// Whether a retry warning's `backoff` field states `delay` in the form of
// the field's own example, "95.213ms": a decimal number with its unit, ms
// below a second and s from a second on, that reads back as the delay to
// the nanosecond.
::testing::AssertionResult states_delay(const std::string& field, std::chrono::nanoseconds delay) {
  std::smatch m;
  static const std::regex form(R"(([0-9]+)(?:\.([0-9]*[1-9]))?(ms|s))");
  if (!std::regex_match(field, m, form)) return ::testing::AssertionFailure() << field << " is not like 95.213ms";
  const bool seconds = m[3] == "s";
  if (seconds != (delay >= 1s)) return ::testing::AssertionFailure() << field << " has the wrong unit";
  std::string fraction = m[2];
  fraction.resize(seconds ? 9 : 6, '0');  // in nanoseconds
  const long long unit_ns = seconds ? 1'000'000'000 : 1'000'000;
  if (std::stoll(m[1]) * unit_ns + std::stoll(fraction) != delay.count()) {
    return ::testing::AssertionFailure() << field << " does not read as " << delay.count() << "ns";
  }
  return ::testing::AssertionSuccess();
}
constexpr const char* kRetryMessage = "unary RPC transport error; retrying with same idempotency-key";

class UnaryCall : public test::ClientSimTest {
 protected:
  SleepFn recording_sleep() {
    return [this](std::chrono::nanoseconds d) -> asio::awaitable<void> {
      sleeps.push_back(d);
      co_return;
    };
  }

  Result<RegionList, SdkError> list_regions() {
    return run_coro(io, call_unary<rpc::catalogue::RegionList>(*client(), rpc::ops::region::list::Request{},
                                                               recording_sleep(), nullptr));
  }

  std::vector<tracing::Event> retry_warnings() const {
    std::vector<tracing::Event> out;
    for (auto& e : sink->events()) {
      if (e.message == kRetryMessage) out.push_back(e);
    }
    return out;
  }

  std::vector<std::chrono::nanoseconds> sleeps;
};

// Three transport failures, then the reply: one idempotency key on all four
// attempts, a new request id on each, a warning and a bounded backoff after
// each failure.
TEST_F(UnaryCall, RetriesWithOneKeyAndFreshRequestIds) {
  for (int attempt = 1; attempt <= 3; ++attempt) control().fault("region.list", R"({"kind": "end_before_reply"})", attempt);
  auto result = list_regions();
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(result->regions.size(), 3u);

  auto log = control().log();
  ASSERT_EQ(log.size(), 4u);
  const auto key = logged_header(log[0], "idempotency-key");
  ASSERT_TRUE(key);
  // A version-7 UUID, hyphenated lowercase.
  EXPECT_TRUE(std::regex_match(*key, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *key;
  std::set<std::string> request_ids, operation_ids;
  for (const auto& entry : log) {
    EXPECT_EQ(logged_header(entry, "idempotency-key"), key);
    EXPECT_EQ(logged_header(entry, "authorization"), "Bearer sim-token");
    EXPECT_EQ(logged_header(entry, "x-ze-client-version"), "0.1.0");
    request_ids.insert(logged_header(entry, "x-request-id").value_or(""));
    operation_ids.insert(logged_header(entry, "x-ze-operation-id").value_or(""));
  }
  EXPECT_EQ(request_ids.size(), 4u);
  EXPECT_EQ(operation_ids.size(), 4u);
  EXPECT_FALSE(request_ids.count(""));

  // Delays within the unary policy: (0.8, 1] x 100, 400, 1600 ms.
  ASSERT_EQ(sleeps.size(), 3u);
  const std::chrono::nanoseconds caps[] = {100ms, 400ms, 1600ms};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_GT(sleeps[i], caps[i] * 8 / 10) << i;
    EXPECT_LE(sleeps[i], caps[i]) << i;
  }

  auto warnings = retry_warnings();
  ASSERT_EQ(warnings.size(), 3u);
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    const auto& w = warnings[i];
    EXPECT_EQ(w.level, tracing::Level::warn);
    EXPECT_EQ(w.target, kTarget);
    EXPECT_EQ(w.span, "call_unary");
    std::vector<std::string> names;
    for (const auto& f : w.fields) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"attempt", "idempotency_key", "error", "backoff", "method"}));
    EXPECT_EQ(field_of(w.fields, "attempt"), std::to_string(i + 1));
    EXPECT_EQ(field_of(w.fields, "idempotency_key"), key);
    EXPECT_EQ(field_of(w.fields, "error"), "unexpected end of stream");
    EXPECT_TRUE(states_delay(field_of(w.fields, "backoff").value_or(""), sleeps[i]));
    EXPECT_EQ(field_of(w.fields, "method"), "region.list");
  }
  // The field's example itself, and every digit of a delay in its unit.
  const std::pair<std::chrono::nanoseconds, const char*> displays[] = {
      {95'213'000ns, "95.213ms"}, {95'213'456ns, "95.213456ms"}, {1'600ms, "1.6s"},
      {8s, "8s"},                 {1'000'000'001ns, "1.000000001s"}, {123'456ns, "123.456µs"},
      {1'500ns, "1.5µs"},         {999ns, "999ns"},              {0ns, "0ns"}};
  for (const auto& [delay, text] : displays) EXPECT_EQ(duration_debug(delay), text);

  // One rpc_call span per attempt, each with its own timings, inside the
  // call's own span.
  auto attempts = test::closed_spans(io, *sink, "rpc_call", 4);
  ASSERT_EQ(attempts.size(), 4u);
  auto outer = test::closed_spans(io, *sink, "call_unary");
  ASSERT_EQ(outer.size(), 1u);
  EXPECT_EQ(outer[0].target, kTarget);
  for (const auto& span : attempts) {
    EXPECT_EQ(span.context.trace_id, outer[0].context.trace_id);
    EXPECT_NE(field_of(span.fields, "rpc.total_us"), "");
  }
}

// A call is named by its catalogue operation: only a unary one, with its
// own request type, is accepted.
template <class Op, class Request>
concept UnaryCallable = requires(ClientInner& inner, Request request) {
  call_unary<Op>(inner, request, runtime_sleep, nullptr);
};
static_assert(UnaryCallable<rpc::catalogue::RegionList, rpc::ops::region::list::Request>);
static_assert(!UnaryCallable<rpc::catalogue::VmStart, rpc::catalogue::VmStart::Request>);
static_assert(!UnaryCallable<rpc::catalogue::RegionList, rpc::ops::me::Request>);

// A builder makes each attempt's request after the backoff that precedes
// it, so anything it derives from the time left is fresh on every retry.
TEST_F(UnaryCall, EachAttemptBuildsItsOwnRequestAfterItsBackoff) {
  for (int attempt = 1; attempt <= 2; ++attempt) control().fault("region.list", R"({"kind": "end_before_reply"})", attempt);
  std::vector<Attempt> built;
  std::vector<std::size_t> sleeps_before;
  auto build = [&](Attempt attempt) {
    built.push_back(attempt);
    sleeps_before.push_back(sleeps.size());
    return rpc::ops::region::list::Request{};
  };
  auto result = run_coro(io, call_unary<rpc::catalogue::RegionList>(*client(), build, recording_sleep(), nullptr));
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(built, (std::vector<Attempt>{1, 2, 3}));
  EXPECT_EQ(sleeps_before, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(control().log().size(), 3u);
}

TEST_F(UnaryCall, GivesUpAfterFourAttempts) {
  control().fault("region.list", R"({"kind": "end_before_reply"})");
  auto result = list_regions();
  ASSERT_FALSE(result);
  const auto* frame = result.error().as<sdk_error::Frame>();
  ASSERT_NE(frame, nullptr) << result.error().chain();
  EXPECT_TRUE(frame->source.as<rpc_transport::stream_error::UnexpectedEof>());
  EXPECT_EQ(result.error().error_code(), ErrorCode::frame);
  EXPECT_EQ(control().log().size(), 4u);
  EXPECT_EQ(sleeps.size(), 3u);
  EXPECT_EQ(retry_warnings().size(), 3u);
}

// A cancel lets go at once, wherever the call waits: a reply the platform
// holds (the platform sees the stream let go at the cancel, not when a reply
// would come) or a backoff far longer than the test (cut short, and no
// attempt follows it).
TEST_F(UnaryCall, ACancelLetsGoAtOnce) {
  struct Case {
    const char* name;
    const char* fault;  // the first attempt's
    bool held;          // the platform holds an answer; else the attempt fails and the call backs off
  };
  const Case cases[] = {{"held open reply", R"({"kind": "hold", "stage": "open"})", true},
                        {"held reply", R"({"kind": "hold"})", true},
                        {"backoff", R"({"kind": "end_before_reply"})", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control().reset();
    control().fault("region.list", c.fault, 1);
    bool backing_off = false;
    SleepFn long_sleep = [&backing_off](std::chrono::nanoseconds) -> asio::awaitable<void> {
      backing_off = true;
      co_await runtime_sleep(std::chrono::hours(1));
    };
    CallCancel cancel;
    CancelWatch watch(cancel);
    std::optional<Result<RegionList, SdkError>> outcome;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto call = call_unary<rpc::catalogue::RegionList>(*client(), rpc::ops::region::list::Request{}, long_sleep,
                                                             &watch);
          auto result = co_await std::move(call);
          outcome.emplace(std::move(result));
        },
        asio::detached);
    if (c.held) {
      ASSERT_TRUE(test::run_until(io, [] { return control().log().size() == 1; }));
    } else {
      ASSERT_TRUE(test::run_until(io, [&] { return backing_off; }));
    }
    const auto cancelled_at = std::chrono::steady_clock::now();
    cancel.cancel();
    ASSERT_TRUE(test::run_until(io, [&] { return outcome.has_value(); }, 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 500ms);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().error_code(), ErrorCode::cancelled) << outcome->error().chain();
    if (c.held) {
      EXPECT_TRUE(test::run_until(
          io, [] { return !control().log().at(0)["notes"]["client_stopped"].is_null(); }, 500ms));
    }
    // Nothing more reaches the platform.
    test::run_until(io, [] { return false; }, 200ms);
    EXPECT_EQ(control().log().size(), 1u);
  }
}

// Failures the client must not repeat: the server's own answer, a frame the
// client cannot take, a refusal that is not marked retryable.
TEST_F(UnaryCall, DoesNotRetryWhatARetryCannotMend) {
  struct Case {
    const char* fault;
    ErrorCode code;
  };
  const Case cases[] = {
      {R"({"kind": "error", "error": {"RateLimited": {"retry_after_ms": 1500}}})", ErrorCode::rate_limited},
      {R"({"kind": "error", "error": {"InternalError": {"detail": "boom"}}})", ErrorCode::internal_error},
      {R"({"kind": "raw", "hex": "01000004"})", ErrorCode::frame},
      {R"({"kind": "raw", "hex": "0100000000"})", ErrorCode::frame},
      {R"({"kind": "reject", "detail": "no"})", ErrorCode::stream_open_rejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    control().reset();
    control().fault("region.list", c.fault);
    sleeps.clear();
    const auto warnings_before = retry_warnings().size();
    auto result = list_regions();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_code(), c.code) << result.error().chain();
    if (c.code == ErrorCode::rate_limited) {
      // The server's own value, untouched.
      const auto* rpc = result.error().as<sdk_error::Rpc>();
      ASSERT_NE(rpc, nullptr);
      const auto* limited = std::get_if<rpc::error::RateLimited>(&rpc->error);
      ASSERT_NE(limited, nullptr);
      EXPECT_EQ(limited->retry_after_ms, 1500u);
    }
    EXPECT_EQ(control().log().size(), 1u);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(retry_warnings().size(), warnings_before);
  }
}

TEST_F(UnaryCall, AFrameTooLargeIsReportedAsAFrameError) {
  control().fault("region.list", R"({"kind": "raw", "hex": "01000004"})");
  auto result = list_regions();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(), "stream framing error: frame too large: 67108865 bytes");
}

// A refusal marked retryable is tried again under the same key; the deny
// reason, or failing that the detail, decides the error's class.
TEST_F(UnaryCall, RefusedOpens) {
  control().fault("region.list", R"({"kind": "reject", "retryable": true, "reason": "IdempotencyStoreUnavailable"})", 1);
  auto retried = list_regions();
  ASSERT_TRUE(retried) << retried.error().chain();
  auto log = control().log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(logged_header(log[0], "idempotency-key"), logged_header(log[1], "idempotency-key"));
  ASSERT_EQ(retry_warnings().size(), 1u);
  EXPECT_EQ(field_of(retry_warnings()[0].fields, "error"),
            "server rejected stream open for region.list: server rejected stream open without detail");

  struct Case {
    const char* fault;
    ErrorCode code;
  };
  const Case cases[] = {
      {R"({"kind": "reject", "denied": "Unauthenticated", "detail": "token expired"})", ErrorCode::unauthorized},
      {R"({"kind": "reject", "denied": "Forbidden", "detail": "Unauthorized"})", ErrorCode::forbidden},
      {R"({"kind": "reject", "denied": {"$unknown": 2}, "detail": "Missing required permission vm.get"})",
       ErrorCode::forbidden},
      {R"({"kind": "reject", "detail": "unauthorized request"})", ErrorCode::unauthorized},
      {R"({"kind": "reject", "detail": "maintenance"})", ErrorCode::stream_open_rejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    control().reset();
    control().fault("region.list", c.fault);
    auto result = list_regions();
    ASSERT_FALSE(result);
    const auto* rejected = result.error().as<sdk_error::StreamOpenRejected>();
    ASSERT_NE(rejected, nullptr) << result.error().chain();
    EXPECT_EQ(rejected->method, "region.list");
    EXPECT_EQ(result.error().error_code(), c.code);
    EXPECT_EQ(control().log().size(), 1u);
  }
}

// On the runtime, each client lives on one worker: its calls start, wait
// and finish there, beside its connection, and a second client lands on
// another worker with a connection of its own.
TEST_F(UnaryCall, AClientsCallsStayOnItsThread) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one worker only";
  // Earlier tests of this binary may have started workers for clients of
  // their own: count from here.
  const unsigned workers_before = runtime::worker_count();
  auto second = new_client();
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<int, std::thread::id>> finished;  // client, thread
    int failures = 0;
  } seen;
  constexpr int kCallsEach = 8;
  for (int i = 0; i < kCallsEach; ++i) {
    for (int c = 0; c < 2; ++c) {
      const auto& client = c == 0 ? this->client() : second;
      core::list_regions(client, Completion<std::vector<rpc::Region>>(
                               [&seen, c](Result<std::vector<rpc::Region>, SdkError> r) {
                                 std::lock_guard lock(seen.mu);
                                 if (!r || r->size() != 3 || !runtime::on_worker_thread()) ++seen.failures;
                                 seen.finished.emplace_back(c, std::this_thread::get_id());
                                 seen.cv.notify_all();
                               },
                               nullptr));
    }
  }
  std::unique_lock lock(seen.mu);
  ASSERT_TRUE(seen.cv.wait_for(lock, 20s, [&] { return seen.finished.size() == 2 * kCallsEach; }));
  EXPECT_EQ(seen.failures, 0);
  std::set<std::thread::id> threads[2];
  for (const auto& [c, id] : seen.finished) threads[c].insert(id);
  ASSERT_EQ(threads[0].size(), 1u);
  ASSERT_EQ(threads[1].size(), 1u);
  EXPECT_NE(*threads[0].begin(), *threads[1].begin());
  EXPECT_NE(&client()->home(), &second->home());
  // Each client starts at most a worker of its own; calls start none.
  EXPECT_LE(runtime::worker_count(), workers_before + 2);
}

// The top of an operation's task catches what its body throws: the caller
// gets an internal error, whichever way the operation is declared.
TEST_F(UnaryCall, AnOperationWhoseBodyThrowsEndsWithAnInternalError) {
  using Regions = std::vector<rpc::Region>;
  using rpc::catalogue::RegionList;
  auto throws = [](auto&&) -> Regions { throw std::runtime_error("take failed"); };
  struct Case {
    const char* name;
    std::function<void(Completion<Regions>)> start;
  };
  const Case cases[] = {
      {"take the success", [&](Completion<Regions> done) {
         unary_call<RegionList>(client(), OpSpan::none(), rpc::ops::region::list::Request{}, throws, std::move(done));
       }},
      {"take the outcome", [&](Completion<Regions> done) {
         unary_call<RegionList>(client(), OpSpan::none(), rpc::ops::region::list::Request{}, on_outcome(throws),
                                std::move(done));
       }},
      {"transport first, in a span", [&](Completion<Regions> done) {
         unary_call_transport_first<RegionList>(client(), OpSpan{"list", kTarget}, rpc::ops::region::list::Request{},
                                                throws, std::move(done));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<Result<Regions, SdkError>> outcome;
    auto future = outcome.get_future();
    c.start(Completion<Regions>([&](Result<Regions, SdkError> r) { outcome.set_value(std::move(r)); }, nullptr));
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    auto result = future.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error_code(), ErrorCode::internal_error) << result.error().chain();
    const auto* rpc = result.error().as<sdk_error::Rpc>();
    ASSERT_NE(rpc, nullptr);
    const auto* internal = std::get_if<rpc::error::InternalError>(&rpc->error);
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(internal->detail, "unexpected failure in a call");
  }
}

// Other tests of this binary run calls on the runtime after this file's:
// it stops once every test is done, before the process's statics go.
class RuntimeStops : public ::testing::Environment {
 public:
  void TearDown() override { runtime::stop(); }
};
[[maybe_unused]] ::testing::Environment* const kRuntimeStops =
    ::testing::AddGlobalTestEnvironment(new RuntimeStops);

}  // namespace
}  // namespace ze::core
