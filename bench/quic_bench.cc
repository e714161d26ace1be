// The WebTransport client against the simulator's echo endpoint: the round
// trip of a small echo on a fresh stream, and one stream moving 64 MiB each
// way, with the client process's CPU time per MiB. A memcpy of the same
// 64 MiB runs alongside as the baseline for the CPU figure.
//
// The simulator is Python (aioquic), so throughput and round trips are
// bounded by the server; the client's own cost is the CPU figure.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rpc_transport/quic/client.h"
#include "run_coro.h"
#include "sim_process.h"

namespace {

namespace asio = boost::asio;
using ze::Result;
using ze::quic::Error;
using ze::test::run_coro;

// Shares one session between the two echo benchmarks: client() connects on first use, and later
// calls reuse the session and its io_context. The small echo runs one coroutine that writes and
// then reads, while the bulk case runs a writer and a reader side by side on the same loop. CPU
// time is sampled around the bulk transfer, and the memcpy case needs no session at all.
constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kBulk = 64 * kMiB;
constexpr std::size_t kChunk = 256 << 10;

// Covers all threads of this process and not the simulator, which is a process of its own.
double process_cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The destructor drops the session first and then drains `io`, so the work left by the close can
// still run while the context exists.
struct Client {
  asio::io_context io;
  ze::quic::Session session;

  Client() {
    const auto& sim = ze::test::sim();
    auto tls = ze::quic::TlsConfig::native_roots_and_ca_file({}, sim.ca_file);
    auto s = run_coro(io, ze::quic::connect(io, ze::quic::ClientConfig(*tls),
                                            ze::quic::Target{sim.host, sim.port, "/echo"}));
    if (!s) throw std::runtime_error(s.error().message);
    session = *s;
  }
  ~Client() {
    session = {};
    ze::test::drain(io);
  }
};

// The connection is made on the first call, ahead of that benchmark's timed loop.
Client& client() {
  static Client c;
  return c;
}

// Counts the bytes and discards them. The stream is taken by reference and must stay alive until
// the coroutine ends.
asio::awaitable<Result<std::size_t, Error>> drain_stream(ze::quic::RecvStream& recv) {
  std::vector<std::uint8_t> buf(kChunk);
  std::size_t total = 0;
  for (;;) {
    auto n = co_await recv.read_some(buf);
    if (!n) co_return ze::fail(n.error());
    if (*n == 0) co_return total;
    total += *n;
  }
}

// Writes whole chunks only, so `bytes` should be a multiple of kChunk: 64 MiB make exactly 256
// writes, while 300 KiB would be sent as 512 KiB.
asio::awaitable<Result<void, Error>> fill_stream(ze::quic::SendStream& send, std::size_t bytes) {
  for (std::size_t sent = 0; sent < bytes; sent += kChunk) {
    auto w = co_await send.write(std::vector<std::uint8_t>(kChunk, 0x42));
    if (!w) co_return w;
  }
  send.finish();
  co_return Result<void, Error>{};
}

asio::awaitable<Result<std::size_t, Error>> small_echo(ze::quic::Session session) {
  auto stream = co_await session.open_stream();
  if (!stream) co_return ze::fail(stream.error());
  auto w = co_await stream->send.write(std::vector<std::uint8_t>(32, 1));
  if (!w) co_return ze::fail(w.error());
  // Without the end of our side, an echo that closes after its input ends would leave drain_stream
  // waiting.
  stream->send.finish();
  auto n = co_await drain_stream(stream->recv);
  co_return n;
}

void BM_SmallEchoOnFreshStream(benchmark::State& state) {
  Client& c = client();
  for (auto _ : state) {
    auto n = run_coro(c.io, small_echo(c.session));
    if (!n || *n != 32) state.SkipWithError("echo failed");
  }
  state.counters["rtt_us"] = benchmark::Counter(
      static_cast<double>(c.session.stats().smoothed_rtt.count()) / 1e3);
}
BENCHMARK(BM_SmallEchoOnFreshStream)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Stream64MiBEcho(benchmark::State& state) {
  Client& c = client();
  double cpu = 0;
  for (auto _ : state) {
    const double cpu_start = process_cpu_seconds();
    auto stream = run_coro(c.io, c.session.open_stream());
    if (!stream) {
      state.SkipWithError("open failed");
      break;
    }
    bool wrote = false;
    // Writing runs beside the reading below. If all 64 MiB were written before the first read, the
    // returning data could fill the flow-control windows and stall both directions.
    asio::co_spawn(c.io, fill_stream(stream->send, kBulk),
                   [&](std::exception_ptr, Result<void, Error> r) { wrote = bool(r); });
    auto n = run_coro(c.io, drain_stream(stream->recv), std::chrono::seconds(120));
    if (!n || *n != kBulk || !wrote) state.SkipWithError("bulk echo failed");
    cpu += process_cpu_seconds() - cpu_start;
  }
  // A pass moves 64 MiB out and 64 back, so 0.64 s of CPU time over 128 MiB gives 5 ms per MiB.
  // The byte rate on the next line counts one direction only.
  const double mib = static_cast<double>(state.iterations()) * 2 * kBulk / kMiB;  // both ways
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulk));
  state.counters["client_cpu_ms_per_MiB"] = cpu * 1e3 / mib;
  const auto st = c.session.stats();
  state.counters["lost"] = static_cast<double>(st.lost_packets);
  state.counters["cong"] = static_cast<double>(st.congestion_events);
  state.counters["cwnd"] = static_cast<double>(st.cwnd);
  state.counters["sent"] = static_cast<double>(st.packets_sent);
  state.counters["recv"] = static_cast<double>(st.packets_received);
}
// Uses real time because the process spends part of the transfer waiting for the simulator, which
// CPU time would leave out.
BENCHMARK(BM_Stream64MiBEcho)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Memcpy64MiB(benchmark::State& state) {
  // Both buffers are filled before the loop, so their pages are already mapped when the copying is
  // timed.
  std::vector<std::uint8_t> from(kBulk, 1), to(kBulk);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kBulk);
    benchmark::DoNotOptimize(to.data());
    // Makes the compiler treat the copied bytes as read, so it can't drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulk));
}
BENCHMARK(BM_Memcpy64MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
