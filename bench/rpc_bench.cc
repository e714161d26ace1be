// Unary calls of "region.list" through the whole client path (metadata,
// call task, stream open, frames, reply decode) against the simulator, on
// one cached session: round trips per second with 1 and with 64 concurrent
// callers, and the client process's own CPU time per call (getrusage of
// this process; the simulator is another one).
//
// Baseline in the same run: a bare WebTransport round trip of the same size
// (open a stream, write, finish, read to the end) on the echo endpoint, with
// 1 and with 64 at once, so the RPC layer's own cost reads as a ratio to the
// transport under it.
//
// The simulator is Python (aioquic) and bounds the calls per second; the
// client's CPU per call is the figure this benchmark is for. The loop is
// driven as an application drives it, io.run() until the calls are done.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "rpc_types/catalogue.h"
#include "rpc_types/region.h"
#include "run_coro.h"
#include "sdk_core/client/unary.h"
#include "sim_process.h"

namespace {

namespace asio = boost::asio;
using ze::Result;
using ze::test::run_coro;
using RegionList = ze::rpc::ops::region::list::Success;

// The process's own CPU time (user and system) and its voluntary context
// switches: each is a wait for the network that ended in a wake-up.
struct Usage {
  double user = 0, system = 0;
  long wakeups = 0;

  static Usage now() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    Usage u;
    u.user = static_cast<double>(ru.ru_utime.tv_sec) + static_cast<double>(ru.ru_utime.tv_usec) / 1e6;
    u.system = static_cast<double>(ru.ru_stime.tv_sec) + static_cast<double>(ru.ru_stime.tv_usec) / 1e6;
    u.wakeups = ru.ru_nvcsw;
    return u;
  }
  Usage operator-(const Usage& o) const { return Usage{user - o.user, system - o.system, wakeups - o.wakeups}; }
};

struct Bench {
  // One thread runs it, as one runtime worker runs each client's home: the
  // hint lets the loop queue its own posts without the lock and without
  // waking its reactor.
  asio::io_context io{1};
  std::shared_ptr<ze::core::ClientInner> inner;
  ze::quic::Session echo;

  Bench() {
    const auto& sim = ze::test::sim();
    auto base = ze::url::parse("https://" + sim.host + ":" + std::to_string(sim.port) + "/");
    if (!base) throw std::runtime_error("bad simulator URL");
    inner = std::make_shared<ze::core::ClientInner>(ze::config::ClientSettings{*base, "bench-token", sim.ca_file},
                                                    ze::core::TransportEnvironment{});
    auto tls = ze::quic::TlsConfig::native_roots_and_ca_file({}, sim.ca_file);
    auto session = run_coro(io, ze::quic::connect(io, ze::quic::ClientConfig(*tls),
                                                  ze::quic::Target{sim.host, sim.port, "/echo"}));
    if (!session) throw std::runtime_error(session.error().message);
    echo = *session;
  }
  ~Bench() {
    inner.reset();
    echo = {};
    ze::test::drain(io);
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

asio::awaitable<bool> one_call(ze::core::ClientInner& inner) {
  auto reply = co_await ze::core::call_unary<ze::rpc::catalogue::RegionList>(
      inner, ze::rpc::ops::region::list::Request{}, ze::core::runtime_sleep, nullptr);
  co_return reply && reply->regions.size() == 3;
}

// Runs the io_context as an application's event loop would, io.run(),
// until the last completion stops it: no polling between handlers, and no
// timer of the benchmark's own beside the client's.
void run_until_stopped(asio::io_context& io) {
  io.restart();
  io.run();
}

// `callers` calls at once on the shared session; true when all succeeded.
bool concurrent_calls(Bench& b, int callers) {
  int finished = 0, failed = 0;
  for (int i = 0; i < callers; ++i) {
    asio::co_spawn(b.io, one_call(*b.inner), [&](std::exception_ptr e, bool ok) {
      if (e || !ok) ++failed;
      if (++finished == callers) b.io.stop();
    });
  }
  run_until_stopped(b.io);
  return finished == callers && failed == 0;
}

void report(benchmark::State& state, const Usage& used, std::int64_t calls) {
  const double n = static_cast<double>(calls);
  state.SetItemsProcessed(calls);
  state.counters["calls_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["client_cpu_us_per_call"] = (used.user + used.system) * 1e6 / n;
  state.counters["user_us"] = used.user * 1e6 / n;
  state.counters["sys_us"] = used.system * 1e6 / n;
  state.counters["wakeups"] = static_cast<double>(used.wakeups) / n;
}

void BM_RegionList(benchmark::State& state) {
  Bench& b = bench();
  const int callers = static_cast<int>(state.range(0));
  // Connect the session and warm the caches outside the measurement.
  if (!concurrent_calls(b, callers)) {
    state.SkipWithError("warm-up calls failed");
    return;
  }
  const Usage start = Usage::now();
  for (auto _ : state) {
    if (!concurrent_calls(b, callers)) {
      state.SkipWithError("call failed");
      break;
    }
  }
  report(state, Usage::now() - start, state.iterations() * callers);
}

// With ZE_BENCH_CALLS=N set, the one-caller case and the bare round trip
// each run exactly N times (bench/call_counts.py runs one of them twice with
// two counts and divides the difference, so the setup cancels out).
std::optional<long> fixed_calls() {
  const char* text = std::getenv("ZE_BENCH_CALLS");
  if (text == nullptr || *text == '\0') return std::nullopt;
  return std::strtol(text, nullptr, 10);
}

[[maybe_unused]] const bool registered = [] {
  if (auto calls = fixed_calls()) {
    benchmark::RegisterBenchmark("BM_RegionList", BM_RegionList)
        ->Arg(1)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->Iterations(*calls);
    return true;
  }
  benchmark::RegisterBenchmark("BM_RegionList", BM_RegionList)
      ->Arg(1)
      ->Arg(64)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime()
      ->MinTime(2.0);
  return true;
}();

// The baseline: about the bytes of one region.list exchange as a bare
// stream round trip on the echo endpoint.
asio::awaitable<bool> bare_round_trip(ze::quic::Session session) {
  auto stream = co_await session.open_stream();
  if (!stream) co_return false;
  auto written = co_await stream->send.write(std::vector<std::uint8_t>(240, 1));
  if (!written) co_return false;
  stream->send.finish();
  std::vector<std::uint8_t> buffer(4096);
  std::size_t total = 0;
  for (;;) {
    auto n = co_await stream->recv.read_some(buffer);
    if (!n) co_return false;
    if (*n == 0) break;
    total += *n;
  }
  co_return total == 240;
}

// `callers` bare round trips at once on the echo session; true when all
// succeeded.
bool concurrent_round_trips(Bench& b, int callers) {
  int finished = 0, failed = 0;
  for (int i = 0; i < callers; ++i) {
    asio::co_spawn(b.io, bare_round_trip(b.echo), [&](std::exception_ptr e, bool good) {
      if (e || !good) ++failed;
      if (++finished == callers) b.io.stop();
    });
  }
  run_until_stopped(b.io);
  return finished == callers && failed == 0;
}

void BM_BareStreamRoundTrip(benchmark::State& state) {
  Bench& b = bench();
  const int callers = static_cast<int>(state.range(0));
  if (!concurrent_round_trips(b, callers)) {
    state.SkipWithError("warm-up round trips failed");
    return;
  }
  const Usage start = Usage::now();
  for (auto _ : state) {
    if (!concurrent_round_trips(b, callers)) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  report(state, Usage::now() - start, state.iterations() * callers);
}
[[maybe_unused]] const bool registered_bare = [] {
  auto* bare = benchmark::RegisterBenchmark("BM_BareStreamRoundTrip", BM_BareStreamRoundTrip)
                   ->Arg(1)
                   ->Unit(benchmark::kMicrosecond)
                   ->UseRealTime();
  if (auto calls = fixed_calls()) {
    bare->Iterations(*calls);
  } else {
    bare->Arg(64)->MinTime(2.0);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
