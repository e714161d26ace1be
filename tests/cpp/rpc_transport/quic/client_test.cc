// The WebTransport client against the platform simulator's echo endpoint
// (and its agent endpoint for pinning).
#include "rpc_transport/quic/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "rpc_transport/quic/notifier.h"
#include "rpc_transport/quic/webtransport_session.h"
#include "rpc_transport/quic/webtransport_wire.h"
#include "run_coro.h"
#include "sim_process.h"
#include "tracing/tracing.h"

namespace ze::quic {
namespace {

using test::run_coro;
using test::sim;
namespace asio = boost::asio;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

Sha256 parse_fingerprint(const std::string& hex) {
  Sha256 out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return out;
}

ClientConfig ca_config() {
  auto tls = TlsConfig::native_roots_and_ca_file({}, sim().ca_file);
  EXPECT_TRUE(tls.has_value());
  return ClientConfig{*tls};
}

ClientConfig pinned_config(const Sha256& pin) {
  auto tls = TlsConfig::pinned(std::span(&pin, 1));
  EXPECT_TRUE(tls.has_value());
  return ClientConfig{*tls};
}

Target echo_target() { return Target{sim().host, sim().port, "/echo"}; }

asio::awaitable<Result<std::string, Error>> read_all(RecvStream& recv) {
  std::string out;
  std::vector<std::uint8_t> buf(65536);
  for (;;) {
    auto n = co_await recv.read_some(buf);
    if (!n) co_return fail(n.error());
    if (*n == 0) co_return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

// One echo on a fresh stream: write, finish, read to the end.
asio::awaitable<Result<std::string, Error>> echo_once(Session session, Bytes payload) {
  auto stream = co_await session.open_stream();
  if (!stream) co_return fail(stream.error());
  auto written = co_await stream->send.write(std::move(payload));
  if (!written) co_return fail(written.error());
  stream->send.finish();
  auto reply = co_await read_all(stream->recv);
  co_return reply;
}

// `op`, cancelled once `limit` has passed: its own outcome either way. An
// operation that completed just as the timer fired keeps its result (a race
// written as `op || timer` would drop it, and with it the bytes a read took).
template <class T>
asio::awaitable<Result<T, Error>> within(asio::awaitable<Result<T, Error>> op,
                                         std::chrono::milliseconds limit) {
  const auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, limit);
  auto [order, failure, outcome, timer_ec] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(op), asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(outcome);
}

// Runs `io` until `f` is ready; false after 10 s.
template <class T>
bool run_until_ready(asio::io_context& io, std::future<T>& f) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (io.stopped()) io.restart();
    io.run_one_for(std::chrono::milliseconds(10));
  }
  return true;
}

class ClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Handles post their closes; let them run before the io_context goes.
    test::drain(io);
  }

  // `port`: the simulator's, or a relay's in front of it.
  Session connect_echo(ClientConfig config = ca_config(), std::uint16_t port = sim().port) {
    auto session = run_coro(io, connect(io, std::move(config), Target{sim().host, port, "/echo"}));
    EXPECT_TRUE(session) << session.error().message;
    return session ? *session : Session();
  }

  asio::io_context io;
};

TEST_F(ClientTest, EstablishesASessionAndEchoesAStream) {
  Session session = connect_echo();
  EXPECT_FALSE(session.close_reason());
  const auto reply = run_coro(io, echo_once(session, bytes_of("hello")));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, "hello");

  const ConnectionStats stats = session.stats();
  EXPECT_GT(stats.smoothed_rtt.count(), 0);
  EXPECT_GT(stats.min_rtt.count(), 0);
  EXPECT_LT(stats.min_rtt, std::chrono::seconds(1));
  EXPECT_GT(stats.cwnd, 0u);
  EXPECT_GT(stats.packets_sent, 0u);
  EXPECT_GT(stats.packets_received, 0u);
  EXPECT_GT(stats.bytes_received, stats.packets_received);
  EXPECT_NE(stats.connection_id, connect_echo().stats().connection_id);
}

// What the process's sessions owe, looked at from another thread while
// this one runs the connection, as the exit looks.
SendBacklog owed_now(asio::io_context& io) {
  auto look = std::async(std::launch::async, [] { return every_session_backlog(std::chrono::seconds(5)); });
  EXPECT_TRUE(run_until_ready(io, look));
  return look.get();
}

// Runs `io` until what the sessions owe meets `done`; the last look.
template <class Done>
SendBacklog owed_once(asio::io_context& io, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  SendBacklog owed = owed_now(io);
  while (!done(owed) && std::chrono::steady_clock::now() < deadline) {
    test::drain(io, std::chrono::milliseconds(10));
    owed = owed_now(io);
  }
  EXPECT_TRUE(done(owed));
  return owed;
}

// Only a stream that carries a caller's input owes its peer anything: what
// its writer still holds, its bytes until acknowledged, its end until
// acknowledged and then the far side's end. Only acknowledgements of what
// it owes are progress; a request stream's traffic is neither debt nor
// progress. A session whose thread does not answer the look owes.
TEST_F(ClientTest, OnlyInputOwesAndOnlyItsAcknowledgementsAreProgress) {
  Session session = connect_echo();
  auto request = run_coro(io, session.open_stream());
  ASSERT_TRUE(request);
  ASSERT_TRUE(run_coro(io, request->send.write(bytes_of("ping"))));
  std::vector<std::uint8_t> buf(64);
  ASSERT_TRUE(run_coro(io, request->recv.read_some(buf)));
  // Ended, its far side's end not read: no debt.
  request->send.finish();
  const SendBacklog quiet = owed_once(io, [](const SendBacklog& o) { return o.settled(); });
  EXPECT_EQ(quiet.unanswered, 0u);

  // The far side of "!hold" reads to our end and never ends its own.
  auto input = run_coro(io, session.open_stream());
  ASSERT_TRUE(input);
  // Shared: the session asks it for as long as the stream lives.
  auto held = std::make_shared<std::atomic<bool>>(false);
  input->send.carry_input([held] { return HeldInput{held->load(), 0}; });
  ASSERT_TRUE(run_coro(io, input->send.write(bytes_of("!hold"))));
  ASSERT_TRUE(run_coro(io, input->send.write(Bytes(100000, 'x'))));
  const SendBacklog written = owed_once(io, [](const SendBacklog& o) { return o.unacked_bytes == 0; });
  // Everything acknowledged, the input not ended: nothing owed yet.
  EXPECT_TRUE(written.settled());
  EXPECT_GT(written.progress, quiet.progress);

  *held = true;  // the writer still holds input
  const SendBacklog queued = owed_now(io);
  EXPECT_EQ(queued.queued, 1u);
  EXPECT_EQ(queued.streams, 1u);
  EXPECT_TRUE(queued.ours_unacknowledged());
  *held = false;

  input->send.finish();
  // The end is acknowledged; the far side's end is owed still, but is not ours.
  const SendBacklog ended = owed_once(io, [](const SendBacklog& o) { return o.unacked_ends == 0 && o.streams == 1; });
  EXPECT_FALSE(ended.ours_unacknowledged());

  // A request stream's echo moves nothing.
  auto more = run_coro(io, session.open_stream());
  ASSERT_TRUE(more);
  ASSERT_TRUE(run_coro(io, more->send.write(Bytes(50000, 'y'))));
  more->send.finish();
  ASSERT_TRUE(run_coro(io, read_all(more->recv)));
  const SendBacklog after_echo = owed_now(io);
  EXPECT_EQ(after_echo.progress, ended.progress);
  EXPECT_EQ(after_echo.streams, 1u);

  // Nobody runs the session's thread: it does not answer, and owes.
  const SendBacklog unanswered = every_session_backlog(std::chrono::milliseconds(100));
  EXPECT_EQ(unanswered.unanswered, 1u);
  EXPECT_FALSE(unanswered.settled());
  EXPECT_EQ(unanswered.progress, ended.progress);

  // Stopped reading: the far side's end is owed no more.
  input->recv.stop(0);
  owed_once(io, [](const SendBacklog& o) { return o.settled(); });
}

// How many CLOSE capsules the simulator has had from clients so far.
std::size_t closes_seen() {
  const std::string closes = test::sim_control(R"({"cmd": "closes"})");
  std::size_t n = 0;
  for (std::size_t at = closes.find("\"path\""); at != std::string::npos; at = closes.find("\"path\"", at + 1)) ++n;
  return n;
}

// A session closed while its streams live closes once they owe nothing, or
// after the quiet bound: with a WARN when our own input was cut short,
// without one when only the far side's end never came. (Dropping the last
// handle of a stream lets its unfinished input and its output go, so what a
// session's last holder leaves owes only bytes and ends not acknowledged.)
TEST_F(ClientTest, AClosedSessionWaitsForItsInputAndWarnsOnlyOfOurs) {
  constexpr const char* kWarn = "closing a session whose streams still owe the peer data";
  enum class Input { none, held_back, ended };
  struct Case {
    const char* name;
    Input input;
    bool waits;  // for the quiet bound
    bool warns;
  };
  const Case cases[] = {
      {"a request stream owes nothing", Input::none, false, false},
      {"our input held back by its writer", Input::held_back, true, true},
      {"our input ended, the far side's end never came", Input::ended, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<tracing::CapturingSink>();
    tracing::ScopedSink scoped(sink);
    Session session = connect_echo();
    auto stream = run_coro(io, session.open_stream());
    ASSERT_TRUE(stream);
    if (c.input != Input::none) {
      stream->send.carry_input([held = c.input == Input::held_back] { return HeldInput{held, 0}; });
    }
    // The far side of "!hold" reads to our end and never ends its own.
    ASSERT_TRUE(run_coro(io, stream->send.write(bytes_of("!hold"))));
    if (c.input != Input::held_back) stream->send.finish();
    test::drain(io, std::chrono::milliseconds(200));  // what was sent is acknowledged

    const std::size_t before = closes_seen();
    const auto closed_at = std::chrono::steady_clock::now();
    session.close();
    while (closes_seen() == before && std::chrono::steady_clock::now() - closed_at < std::chrono::seconds(10)) {
      test::drain(io, std::chrono::milliseconds(50));
    }
    const auto waited = std::chrono::steady_clock::now() - closed_at;
    EXPECT_EQ(closes_seen(), before + 1);
    if (c.waits) {
      EXPECT_GE(waited, kDrainQuiet - std::chrono::milliseconds(200));
      EXPECT_LT(waited, std::chrono::seconds(6));
    } else {
      EXPECT_LT(waited, std::chrono::seconds(1));
    }
    std::size_t warns = 0;
    for (const auto& e : sink->events()) warns += e.message == kWarn;
    EXPECT_EQ(warns, c.warns ? 1u : 0u);
  }
}

TEST_F(ClientTest, EchoesAThousandConcurrentStreamsFromSeveralThreads) {
  // Far beyond the server's stream limit (128), so opens queue for credit;
  // the callers run on three threads of their own while the connection
  // keeps to the one thread that runs `io`.
  Session session = connect_echo();
  constexpr int kStreams = 1000;
  std::atomic<int> done{0};
  std::atomic<int> good{0};
  std::mutex mutex;
  std::string first_error;
  asio::io_context callers;
  for (int i = 0; i < kStreams; ++i) {
    std::string payload = "stream " + std::to_string(i) + " ";
    payload.resize(payload.size() + static_cast<std::size_t>(i % 97) * 13, 'x');
    asio::co_spawn(callers, echo_once(session, bytes_of(payload)),
                   [&, payload](std::exception_ptr e, Result<std::string, Error> r) {
                     if (!e && r && *r == payload) {
                       ++good;
                     } else {
                       std::lock_guard lock(mutex);
                       if (first_error.empty()) {
                         first_error = e ? "exception" : r ? "wrong echo" : r.error().message;
                       }
                     }
                     ++done;
                   });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto callers_work = asio::make_work_guard(callers);
  std::thread a([&] { callers.run(); }), b([&] { callers.run(); }), c([&] { callers.run(); });
  while (done < kStreams && std::chrono::steady_clock::now() < deadline) {
    if (io.stopped()) io.restart();
    io.run_one_for(std::chrono::milliseconds(20));
  }
  callers_work.reset();
  callers.stop();
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(done, kStreams);
  EXPECT_EQ(good, kStreams) << first_error;
  EXPECT_GT(session.stats().streams_blocked_bidi_tx, 0u);
}

TEST_F(ClientTest, RoundTripsDatagramsAndRefusesOversizedOnes) {
  Session session = connect_echo();
  const auto max = session.max_datagram_payload();
  ASSERT_TRUE(max);
  EXPECT_GT(*max, 1000u);
  EXPECT_LT(*max, 1500u);

  const Bytes payload = bytes_of("datagram payload");
  // Unreliable even on loopback in principle: a lost one is sent again.
  Result<Bytes, Error> echoed = fail(make_error(ErrorCode::cancelled, "none"));
  for (int attempt = 0; attempt < 3 && !echoed; ++attempt) {
    ASSERT_TRUE(session.send_datagram(payload));
    echoed = run_coro(io, within(session.receive_datagram(), std::chrono::seconds(2)));
  }
  ASSERT_TRUE(echoed) << echoed.error().message;
  EXPECT_EQ(*echoed, payload);

  // The limit may have grown meanwhile (path MTU discovery): it is the one
  // of the moment of each send.
  const auto now = session.max_datagram_payload();
  ASSERT_TRUE(now);
  EXPECT_TRUE(session.send_datagram(Bytes(*now, 0x5a)));
  const auto too_big = session.send_datagram(Bytes(*now + 1, 0x5a));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().code, ErrorCode::invalid_argument);
}

TEST_F(ClientTest, ReceiveCreditFollowsTheReader) {
  // Nothing read yet: the server may send only what our windows allow, so
  // its echo waits at the server instead of piling up here.
  Session session = connect_echo();
  auto stream = run_coro(io, session.open_stream());
  ASSERT_TRUE(stream);
  constexpr std::size_t kChunk = 64 << 10;
  constexpr int kChunks = 48;  // 3 MiB, three times the stream window
  for (int i = 0; i < kChunks; ++i) {
    ASSERT_TRUE(run_coro(io, stream->send.write(Bytes(kChunk, static_cast<std::uint8_t>(i)))));
  }
  stream->send.finish();
  test::drain(io, std::chrono::milliseconds(300));
  const std::uint64_t received_unread = session.stats().bytes_received;
  EXPECT_LT(received_unread, std::uint64_t{2} << 20);

  const auto reply = run_coro(io, read_all(stream->recv));
  ASSERT_TRUE(reply) << reply.error().message;
  ASSERT_EQ(reply->size(), kChunk * kChunks);
  for (int i = 0; i < kChunks; ++i) {
    EXPECT_EQ(static_cast<std::uint8_t>((*reply)[static_cast<std::size_t>(i) * kChunk]), i);
  }
  // Nothing of the download was dropped at our socket.
  EXPECT_EQ(session.stats().receive_drops, 0u);
}

TEST_F(ClientTest, AHeldStreamEndRidesOnTheNextPacketOrGoesOutAlone) {
  Session session = connect_echo();
  // A stream whose bytes are all sent and echoed, so that only its end is
  // left to send; then the connection is left idle.
  auto open_echoed = [&](std::string_view text) {
    auto stream = run_coro(io, session.open_stream());
    EXPECT_TRUE(stream);
    std::vector<std::uint8_t> buf(100);
    EXPECT_TRUE(run_coro(io, stream->send.write(bytes_of(text))));
    const auto echoed = run_coro(io, stream->recv.read_some(buf));
    EXPECT_TRUE(echoed && *echoed == text.size());
    test::drain(io, std::chrono::milliseconds(100));
    return std::move(*stream);
  };
  // The rest of a stream, read to its end: empty when the peer ended it.
  auto rest = [&](Stream& stream) {
    const auto got = run_coro(io, read_all(stream.recv));
    return got ? *got : "read failed: " + got.error().message;
  };
  // Packets sent by the handlers that are ready now, without waiting.
  auto sent_by_ready_handlers = [&] {
    const std::uint64_t before = session.stats().packets_sent;
    io.restart();
    io.poll();
    return session.stats().packets_sent - before;
  };

  // Prompt: the end goes out in a packet of its own at once.
  Stream prompt = open_echoed("prompt");
  prompt.send.finish();
  EXPECT_EQ(sent_by_ready_handlers(), 1u);
  EXPECT_EQ(rest(prompt), "");

  // Held, with nothing else to send: no packet now, yet the peer sees the
  // end once the hold runs out.
  Stream alone = open_echoed("alone");
  alone.send.finish(FinTiming::with_next_packet);
  EXPECT_EQ(sent_by_ready_handlers(), 0u);
  EXPECT_EQ(rest(alone), "");

  // Held, then another stream writes: one packet carries both.
  Stream riding = open_echoed("riding");
  Stream other = open_echoed("other");
  riding.send.finish(FinTiming::with_next_packet);
  EXPECT_EQ(sent_by_ready_handlers(), 0u);
  ASSERT_TRUE(run_coro(io, other.send.write(bytes_of("more"))));
  EXPECT_EQ(rest(riding), "");
}

TEST_F(ClientTest, SendsLargerPacketsAndDatagramsOnceThePathAllows) {
  Session session = connect_echo();
  // Path MTU probes go out once the handshake is confirmed, beside the
  // traffic; loopback carries them all.
  for (int i = 0; i < 50 && session.stats().max_udp_payload <= 1200; ++i) {
    ASSERT_TRUE(run_coro(io, echo_once(session, Bytes(16 << 10, 'p'))));
  }
  EXPECT_GT(session.stats().max_udp_payload, 1200u);
  const auto grown = session.max_datagram_payload();
  ASSERT_TRUE(grown);
  // More than a packet of the smallest path could carry.
  EXPECT_GT(*grown, 1200u - 60u);
  EXPECT_TRUE(session.send_datagram(Bytes(*grown, 0x5a)));
  EXPECT_FALSE(session.send_datagram(Bytes(*grown + 1, 0x5a)));
}

TEST_F(ClientTest, TrustsTheSimulatorThroughTheCaFileOnly) {
  auto native_only = TlsConfig::native_roots({});
  ASSERT_TRUE(native_only);
  const auto refused = run_coro(io, connect(io, ClientConfig{*native_only}, echo_target()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::tls);
  EXPECT_NE(refused.error().message.find("certificate verification failed"), std::string::npos)
      << refused.error().message;

  EXPECT_TRUE(connect_echo(ca_config()).valid());
}

TEST_F(ClientTest, PinsTheAgentCertificate) {
  const Sha256 pin = parse_fingerprint(sim().agent_fingerprint);
  const Target agent{sim().host, sim().agent_port, "/echo"};
  auto session = run_coro(io, connect(io, pinned_config(pin), agent));
  ASSERT_TRUE(session) << session.error().message;
  const auto reply = run_coro(io, echo_once(*session, bytes_of("pinned")));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "pinned");

  // A single differing byte, and the platform's certificate (valid through
  // the CA, but not the pinned one), are both refused with the same text.
  Sha256 wrong = pin;
  wrong[31] ^= 1;
  for (const auto& [config, target] : {std::pair{pinned_config(wrong), agent},
                                       std::pair{pinned_config(pin), echo_target()}}) {
    const auto refused = run_coro(io, connect(io, config, target));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::tls);
    EXPECT_NE(refused.error().message.find(kFingerprintMismatch), std::string::npos)
        << refused.error().message;
  }
}

TEST_F(ClientTest, ReportsAServerResetWithItsCode) {
  Session session = connect_echo();
  auto stream = run_coro(io, session.open_stream());
  ASSERT_TRUE(stream);
  ASSERT_TRUE(run_coro(io, stream->send.write(bytes_of("!reset"))));
  std::vector<std::uint8_t> buf(100);
  const auto read = run_coro(io, stream->recv.read_some(buf));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, ErrorCode::stream_reset);
  EXPECT_EQ(read.error().app_code, 7u);

  // The server also asked us to stop sending: writes fail from then on.
  Result<void, Error> written;
  for (int i = 0; i < 50 && written; ++i) {
    written = run_coro(io, stream->send.write(bytes_of("more")));
    if (written) test::drain(io, std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, ErrorCode::stream_stopped);

  // Only that stream was hurt.
  const auto reply = run_coro(io, echo_once(session, bytes_of("still here")));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "still here");
}

TEST_F(ClientTest, ReadsASessionGoneResetAsTheEndOfTheSession) {
  Session session = connect_echo();
  auto stream = run_coro(io, session.open_stream());
  ASSERT_TRUE(stream);
  ASSERT_TRUE(run_coro(io, stream->send.write(bytes_of("!gone"))));
  std::vector<std::uint8_t> buf(100);
  const auto read = run_coro(io, stream->recv.read_some(buf));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, ErrorCode::session_closed) << read.error().message;

  Result<void, Error> written;
  for (int i = 0; i < 50 && written; ++i) {
    written = run_coro(io, stream->send.write(bytes_of("more")));
    if (written) test::drain(io, std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, ErrorCode::session_closed) << written.error().message;
}

TEST_F(ClientTest, TheServerReadsTheCloseCodeAndReasonOfEverySession) {
  // The server reads its CONNECT streams a moment late, as a busy one does:
  // each connection must stay until the server has read the capsule.
  test::sim_control(R"({"cmd": "reset"})");
  constexpr int kSessions = 20;
  for (int i = 0; i < kSessions; ++i) {
    Session session = connect_echo();
    session.close(100 + static_cast<std::uint32_t>(i), "bye " + std::to_string(i));
  }
  test::drain(io, std::chrono::milliseconds(300));
  const std::string closes = test::sim_control(R"({"cmd": "closes"})");
  for (int i = 0; i < kSessions; ++i) {
    const std::string entry = "\"code\": " + std::to_string(100 + i) + ", \"reason\": \"bye " +
                              std::to_string(i) + "\"";
    EXPECT_NE(closes.find(entry), std::string::npos) << entry << " not in " << closes;
  }
}

TEST_F(ClientTest, EndsEveryStreamWhenTheServerClosesTheSession) {
  Session session = connect_echo();
  auto open = run_coro(io, session.open_stream());
  ASSERT_TRUE(open);
  ASSERT_TRUE(run_coro(io, open->send.write(bytes_of("pending"))));

  auto closer = run_coro(io, session.open_stream());
  ASSERT_TRUE(closer);
  ASSERT_TRUE(run_coro(io, closer->send.write(bytes_of("!close"))));

  const auto rest = run_coro(io, read_all(open->recv));
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error().code, ErrorCode::session_closed);
  const auto reason = session.close_reason();
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->code, ErrorCode::session_closed);

  const auto late = run_coro(io, session.open_stream());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, ErrorCode::session_closed);
  EXPECT_FALSE(session.max_datagram_payload());
  EXPECT_FALSE(session.send_datagram(bytes_of("x")));
}

TEST_F(ClientTest, EndsTheSessionOnAMalformedFrame) {
  Session session = connect_echo();
  auto bystander = run_coro(io, session.open_stream());
  ASSERT_TRUE(bystander);
  auto stream = run_coro(io, session.open_stream());
  ASSERT_TRUE(stream);
  ASSERT_TRUE(run_coro(io, stream->send.write(bytes_of("!malformed"))));

  std::vector<std::uint8_t> buf(100);
  const auto read = run_coro(io, bystander->recv.read_some(buf));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, ErrorCode::protocol);
  EXPECT_NE(read.error().message.find("CONNECT stream"), std::string::npos)
      << read.error().message;
  ASSERT_TRUE(session.close_reason());
  EXPECT_EQ(session.close_reason()->code, ErrorCode::protocol);
}

TEST_F(ClientTest, CancelledOperationsLoseNothing) {
  Session session = connect_echo();
  auto held = run_coro(io, session.open_stream());
  ASSERT_TRUE(held);
  ASSERT_TRUE(run_coro(io, held->send.write(bytes_of("!hold"))));
  std::vector<std::uint8_t> buf(100);
  const auto read =
      run_coro(io, within(held->recv.read_some(buf), std::chrono::milliseconds(100)));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, ErrorCode::cancelled);

  // A read cancelled before the echo came back leaves the echo for the next
  // read.
  auto echo = run_coro(io, session.open_stream());
  ASSERT_TRUE(echo);
  ASSERT_TRUE(run_coro(io, echo->send.write(bytes_of("after"))));
  echo->send.finish();
  std::string got;
  const auto early = run_coro(io, within(echo->recv.read_some(buf), std::chrono::milliseconds(0)));
  if (early) got.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*early));
  else EXPECT_EQ(early.error().code, ErrorCode::cancelled);
  const auto rest = run_coro(io, read_all(echo->recv));
  ASSERT_TRUE(rest) << rest.error().message;
  EXPECT_EQ(got + *rest, "after");

  // An open cancelled while it waits for stream credit gives up its place:
  // exhaust the server's 128 streams with held ones, then cancel a 129th.
  std::vector<Stream> holds;
  for (int i = 0; i < 140; ++i) {
    auto s = run_coro(io, within(session.open_stream(), std::chrono::milliseconds(150)));
    if (!s) {
      EXPECT_EQ(s.error().code, ErrorCode::cancelled);
      break;
    }
    ASSERT_TRUE(run_coro(io, s->send.write(bytes_of("!hold"))));
    holds.push_back(std::move(*s));
  }
  EXPECT_LT(holds.size(), 140u);
  holds.clear();  // resets them all; the server grants new streams
  const auto reply = run_coro(io, echo_once(session, bytes_of("credit is back")));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, "credit is back");
}

// A read parked in its stream when the io_context goes: the coroutine is
// destroyed with it, never resumed, and whatever its frame held is freed.
TEST_F(ClientTest, ShuttingTheIoContextDownEndsAParkedRead) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> frame_alive = token;
  bool completed = false;
  {
    asio::io_context own;
    auto session = run_coro(own, connect(own, ca_config(), echo_target()));
    ASSERT_TRUE(session) << session.error().message;
    auto stream = run_coro(own, session->open_stream());
    ASSERT_TRUE(stream);
    ASSERT_TRUE(run_coro(own, stream->send.write(bytes_of("!hold"))));
    asio::co_spawn(
        own,
        [](Stream s, std::shared_ptr<int> held) -> asio::awaitable<void> {
          std::vector<std::uint8_t> buf(100);
          (void)co_await s.recv.read_some(buf);
          *held = 1;
        }(std::move(*stream), std::move(token)),
        [&](std::exception_ptr) { completed = true; });
    test::drain(own);
    ASSERT_FALSE(frame_alive.expired());
  }
  EXPECT_TRUE(frame_alive.expired());
  EXPECT_FALSE(completed);
}

// Deadlines are checked by one timer per session: an operation still
// waiting at its deadline fails with deadline_passed, the others carry on,
// and the timer of a session that closed meanwhile does not outlive it.
TEST_F(ClientTest, OperationsGiveUpAtTheirDeadlines) {
  using Clock = std::chrono::steady_clock;
  Session session = connect_echo();
  auto held = run_coro(io, session.open_stream());
  ASSERT_TRUE(held);
  ASSERT_TRUE(run_coro(io, held->send.write(bytes_of("!hold"))));
  auto echo = run_coro(io, session.open_stream());
  ASSERT_TRUE(echo);

  // A later deadline on another stream does not hold back the earlier one.
  auto far = asio::co_spawn(io, echo->recv.read_frame(1024, Clock::now() + std::chrono::seconds(30)),
                            asio::use_future);
  const auto start = Clock::now();
  const auto timed_out = run_coro(io, held->recv.read_frame(1024, start + std::chrono::milliseconds(100)));
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, FrameShortfall::Kind::failed);
  EXPECT_EQ(timed_out.error().error.code, ErrorCode::deadline_passed);
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_LT(waited, std::chrono::seconds(5));

  // The waiter with the later deadline is untouched and gets its frame,
  // however the bytes were split.
  ASSERT_TRUE(run_coro(io, echo->send.write(Bytes{5, 0})));
  ASSERT_TRUE(run_coro(io, echo->send.write(Bytes{0, 0, 'h', 'e'})));
  ASSERT_TRUE(run_coro(io, echo->send.write(bytes_of("llo"))));
  echo->send.finish();
  ASSERT_TRUE(run_until_ready(io, far));
  const auto frame = far.get();
  ASSERT_TRUE(frame) << frame.error().error.message;
  EXPECT_EQ(std::string(frame->begin(), frame->end()), "hello");

  // An open waiting for stream credit gives up at its deadline too.
  std::vector<Stream> holds;
  for (int i = 0; i < 140; ++i) {
    auto s = run_coro(io, session.open_stream(Clock::now() + std::chrono::milliseconds(150)));
    if (!s) {
      EXPECT_EQ(s.error().code, ErrorCode::deadline_passed);
      break;
    }
    ASSERT_TRUE(run_coro(io, s->send.write(bytes_of("!hold"))));
    holds.push_back(std::move(*s));
  }
  EXPECT_LT(holds.size(), 140u);
  holds.clear();
  const auto reply = run_coro(io, echo_once(session, bytes_of("credit is back")));
  ASSERT_TRUE(reply) << reply.error().message;

  // A session that closes under a waiter ends it with the close, not the
  // deadline; a new session's deadlines work as before.
  auto pending = asio::co_spawn(io, held->recv.read_frame(1024, Clock::now() + std::chrono::seconds(30)),
                                asio::use_future);
  auto closer = run_coro(io, session.open_stream());
  ASSERT_TRUE(closer);
  ASSERT_TRUE(run_coro(io, closer->send.write(bytes_of("!close"))));
  ASSERT_TRUE(run_until_ready(io, pending));
  const auto closed = pending.get();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().error.code, ErrorCode::session_closed);

  Session again = connect_echo();
  auto next = run_coro(io, again.open_stream());
  ASSERT_TRUE(next);
  ASSERT_TRUE(run_coro(io, next->send.write(bytes_of("!hold"))));
  const auto late = run_coro(io, next->recv.read_frame(1024, Clock::now() + std::chrono::milliseconds(50)));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().error.code, ErrorCode::deadline_passed);
}

TEST_F(ClientTest, AStoppedOpenGivesItsWaitForCreditUpAtOnce) {
  using Clock = std::chrono::steady_clock;
  Session session = connect_echo();
  std::vector<Stream> holds;
  for (;;) {
    auto s = run_coro(io, session.open_stream(Clock::now() + std::chrono::milliseconds(150)));
    if (!s) break;
    ASSERT_TRUE(run_coro(io, s->send.write(bytes_of("!hold"))));
    holds.push_back(std::move(*s));
  }

  // Stopped from another thread while it waits: it ends at once, well
  // before its deadline.
  OpenStop stop;
  auto waiting = asio::co_spawn(io, session.open_stream(Clock::now() + std::chrono::seconds(30), &stop),
                                asio::use_future);
  const auto start = Clock::now();
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.stop();
  });
  ASSERT_TRUE(run_until_ready(io, waiting));
  stopper.join();
  const auto stopped = waiting.get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, ErrorCode::cancelled);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

  // Stopped before it starts: no stream, though credit is there again.
  holds.clear();
  const auto reply = run_coro(io, echo_once(session, bytes_of("credit is back")));
  ASSERT_TRUE(reply) << reply.error().message;
  const auto refused = run_coro(io, session.open_stream(kNoDeadline, &stop));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::cancelled);
}

using FrameOutcome = Result<Bytes, FrameShortfall>;

Bytes framed(const Bytes& body) {
  Bytes out(4);
  const auto n = static_cast<std::uint32_t>(body.size());
  std::memcpy(out.data(), &n, 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::string describe(const FrameOutcome& outcome) {
  if (outcome) return "frame:" + std::string(outcome->begin(), outcome->end());
  switch (outcome.error().kind) {
    case FrameShortfall::Kind::end_in_length: return "end in length";
    case FrameShortfall::Kind::end_in_body: return "end in body";
    case FrameShortfall::Kind::too_large: return "too large";
    case FrameShortfall::Kind::failed: break;
  }
  return "failed: " + outcome.error().error.message;
}

// try_read_frame as a coroutine of the session's own thread calls it.
asio::awaitable<std::optional<FrameOutcome>> try_on_session(RecvStream& recv, std::uint32_t limit) {
  co_return recv.try_read_frame(limit);
}

// try_read_frame on the session's thread until what arrived decides the
// frame; nothing if that takes over 10 s.
std::optional<FrameOutcome> try_until_decided(asio::io_context& io, RecvStream& recv, std::uint32_t limit) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto got = run_coro(io, try_on_session(recv, limit));
    if (got || std::chrono::steady_clock::now() > deadline) return got;
    test::drain(io, std::chrono::milliseconds(2));
  }
}

TEST_F(ClientTest, TryReadFrameTakesBufferedFramesOnTheSessionThreadOnly) {
  Session session = connect_echo();
  auto stream = run_coro(io, session.open_stream());
  ASSERT_TRUE(stream);
  Bytes both = framed(bytes_of("first"));
  const Bytes second = framed(bytes_of("second"));
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_TRUE(run_coro(io, stream->send.write(both)));
  stream->send.finish();

  const auto first = try_until_decided(io, stream->recv, 64);
  ASSERT_TRUE(first);
  EXPECT_EQ(describe(*first), "frame:first");

  // The second frame came in the first one's packet. Off the session's
  // thread (this one, outside the io_context's run, or a thread of its
  // own) the try answers "not yet" without touching the stream.
  EXPECT_FALSE(stream->recv.try_read_frame(64));
  std::optional<FrameOutcome> from_other;
  std::thread other([&] { from_other = stream->recv.try_read_frame(64); });
  other.join();
  EXPECT_FALSE(from_other);

  const auto taken = try_until_decided(io, stream->recv, 64);
  ASSERT_TRUE(taken);
  EXPECT_EQ(describe(*taken), "frame:second");
  const auto end = try_until_decided(io, stream->recv, 64);
  ASSERT_TRUE(end);
  EXPECT_EQ(describe(*end), "end in length");

  // An empty handle decides at once, as read_frame does.
  RecvStream empty;
  const auto none = empty.try_read_frame(64);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->error().error.code, ErrorCode::invalid_argument);
}

// A frame that has partly arrived stays on the stream: the try answers "not
// yet" however much of it is there, and the awaited read that follows gets
// the frame whole, with the stream ending right after it.
TEST_F(ClientTest, TryReadFrameLeavesAPartialFrameToTheAwaitedRead) {
  struct Case {
    const char* what;
    std::size_t body_size;
    std::vector<std::size_t> cuts;  // where the framed bytes are split into writes
  };
  const Case cases[] = {
      {"two of the length bytes", 5, {2}},
      {"the length alone", 5, {4}},
      {"the length and two body bytes", 5, {6}},
      {"all but the last byte", 5, {8}},
      {"a body over several packets, sent in pieces", 9000, {1, 3000, 6000, 9003}},
  };
  constexpr std::uint32_t kLimit = 1 << 20;
  Session session = connect_echo();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto stream = run_coro(io, session.open_stream());
    ASSERT_TRUE(stream);
    Bytes body(c.body_size);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>('a' + i % 23);
    const Bytes whole = framed(body);
    auto piece = [&](std::size_t from, std::size_t to) {
      return Bytes(whole.begin() + static_cast<std::ptrdiff_t>(from), whole.begin() + static_cast<std::ptrdiff_t>(to));
    };

    // A whole frame goes in the same write as the first piece, so once a
    // try has taken it the piece behind it has come too (the echo sends a
    // small write back in one packet).
    Bytes first = framed(bytes_of("marker"));
    const Bytes head = piece(0, c.cuts[0]);
    first.insert(first.end(), head.begin(), head.end());
    ASSERT_TRUE(run_coro(io, stream->send.write(first)));
    const auto marker = try_until_decided(io, stream->recv, kLimit);
    ASSERT_TRUE(marker);
    EXPECT_EQ(describe(*marker), "frame:marker");

    for (std::size_t i = 1; i < c.cuts.size(); ++i) {
      EXPECT_FALSE(run_coro(io, try_on_session(stream->recv, kLimit)));
      ASSERT_TRUE(run_coro(io, stream->send.write(piece(c.cuts[i - 1], c.cuts[i]))));
      test::drain(io, std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(run_coro(io, try_on_session(stream->recv, kLimit)));

    auto pending = asio::co_spawn(io, stream->recv.read_frame(kLimit), asio::use_future);
    ASSERT_TRUE(run_coro(io, stream->send.write(piece(c.cuts.back(), whole.size()))));
    stream->send.finish();
    ASSERT_TRUE(run_until_ready(io, pending));
    const auto frame = pending.get();
    ASSERT_TRUE(frame) << describe(frame);
    EXPECT_TRUE(*frame == body) << frame->size() << " bytes";
    const auto end = try_until_decided(io, stream->recv, kLimit);
    ASSERT_TRUE(end);
    EXPECT_EQ(describe(*end), "end in length");
  }
}

TEST_F(ClientTest, ReportsRefusedSessionsAndUnreachableServers) {
  const auto missing =
      run_coro(io, connect(io, ca_config(), Target{sim().host, sim().port, "/no-such-path"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::refused);
  EXPECT_NE(missing.error().message.find("404"), std::string::npos) << missing.error().message;

  // A port nobody listens on answers with ICMP, which the connected socket
  // reports at once.
  std::uint16_t closed_port = 0;
  {
    asio::ip::udp::socket probe(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed_port = probe.local_endpoint().port();
  }
  const auto unreachable =
      run_coro(io, connect(io, ca_config(), Target{"127.0.0.1", closed_port, "/echo"}));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().code, ErrorCode::io);
}

// A stream's lent frames share one buffer: frames of any size, some over
// many packets and one past the size the buffer is kept at, each arrive
// whole; frames that fit the buffer reuse it.
TEST_F(ClientTest, LentFramesShareTheStreamsBufferWhateverTheirSizes) {
  constexpr std::uint32_t kLimit = 1 << 20;
  const std::size_t sizes[] = {14, 50, 292, 0, 3000, 5, 70000, 20, 1};
  Session session = connect_echo();
  auto stream = run_coro(io, session.open_stream());
  ASSERT_TRUE(stream);
  std::vector<Bytes> bodies;
  Bytes all;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    Bytes body(sizes[i]);
    for (std::size_t j = 0; j < body.size(); ++j) body[j] = static_cast<std::uint8_t>('a' + (i + j) % 23);
    const Bytes f = framed(body);
    all.insert(all.end(), f.begin(), f.end());
    bodies.push_back(std::move(body));
  }
  ASSERT_TRUE(run_coro(io, stream->send.write(all)));
  stream->send.finish();

  std::vector<const std::uint8_t*> buffers;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i) + " of " + std::to_string(sizes[i]) + " bytes");
    auto pending = asio::co_spawn(io, stream->recv.read_frame_view(kLimit), asio::use_future);
    ASSERT_TRUE(run_until_ready(io, pending));
    const auto frame = pending.get();
    ASSERT_TRUE(frame) << frame.error().error.message << " (kind " << static_cast<int>(frame.error().kind) << ")";
    EXPECT_TRUE(std::equal(frame->begin(), frame->end(), bodies[i].begin(), bodies[i].end()));
    buffers.push_back(frame->data());
  }
  // The open reply, a trace event and a reply of a call, in the first three.
  EXPECT_EQ(buffers[1], buffers[0]);
  EXPECT_EQ(buffers[2], buffers[0]);

  auto end = asio::co_spawn(io, stream->recv.read_frame_view(kLimit), asio::use_future);
  ASSERT_TRUE(run_until_ready(io, end));
  const auto ended = end.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().kind, FrameShortfall::Kind::end_in_length);
}

// A stream whose reader is gone hands its buffers to the streams opened
// after it, whatever it left in them: each later stream reads its own bytes
// only, in frames larger and smaller than the ones before.
TEST_F(ClientTest, StreamsReadTheirOwnBytesInBuffersOfReleasedOnes) {
  struct Case {
    const char* what;
    std::vector<std::size_t> sizes;
    std::size_t read;  // frames read before the handles go (the rest is left unread)
    bool lent;
  };
  const Case cases[] = {
      {"small frames, lent, read to the end", {300, 10}, 2, true},
      {"a larger frame after them, owned", {5, 1500}, 2, false},
      {"frames left unread", {4000, 2, 700}, 1, true},
      {"a frame larger than a kept buffer", {20000, 3}, 2, true},
      {"small frames after all that", {1, 60, 9}, 3, true},
  };
  constexpr std::uint32_t kLimit = 1 << 20;
  Session session = connect_echo();
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.what);
    auto stream = run_coro(io, session.open_stream());
    ASSERT_TRUE(stream);
    std::vector<Bytes> bodies;
    Bytes all;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      Bytes body(c.sizes[i]);
      for (std::size_t j = 0; j < body.size(); ++j) body[j] = static_cast<std::uint8_t>('a' + (n + i + j) % 23);
      const Bytes f = framed(body);
      all.insert(all.end(), f.begin(), f.end());
      bodies.push_back(std::move(body));
    }
    ASSERT_TRUE(run_coro(io, stream->send.write(all)));
    stream->send.finish();
    for (std::size_t i = 0; i < c.read; ++i) {
      if (c.lent) {
        auto pending = asio::co_spawn(io, stream->recv.read_frame_view(kLimit), asio::use_future);
        ASSERT_TRUE(run_until_ready(io, pending));
        const auto frame = pending.get();
        ASSERT_TRUE(frame);
        EXPECT_TRUE(std::equal(frame->begin(), frame->end(), bodies[i].begin(), bodies[i].end())) << "frame " << i;
      } else {
        auto pending = asio::co_spawn(io, stream->recv.read_frame(kLimit), asio::use_future);
        ASSERT_TRUE(run_until_ready(io, pending));
        const auto frame = pending.get();
        ASSERT_TRUE(frame);
        EXPECT_TRUE(*frame == bodies[i]) << "frame " << i;
      }
    }
    if (c.read == c.sizes.size()) {
      auto end = asio::co_spawn(io, stream->recv.read_frame_view(kLimit), asio::use_future);
      ASSERT_TRUE(run_until_ready(io, end));
      const auto ended = end.get();
      ASSERT_FALSE(ended);
      EXPECT_EQ(ended.error().kind, FrameShortfall::Kind::end_in_length);
    }
    { const Stream released = std::move(*stream); }  // both handles go
    test::drain(io, std::chrono::milliseconds(20));
  }
}

TEST_F(ClientTest, ConnectsWithRoutedConnectionIds) {
  ClientConfig config = ca_config();
  config.routing_id = 0x2a;
  Session session = connect_echo(config);
  const auto reply = run_coro(io, echo_once(session, bytes_of("routed")));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "routed");
}


// A UDP relay between the client and the simulator, for tests that order
// what the path carries: each direction forwards at once, holds what it
// gets until let go, or drops it.
class UdpRelay {
 public:
  enum class Mode { pass, hold, drop };

  explicit UdpRelay(std::uint16_t server_port) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    front_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    ::bind(front_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t len = sizeof local;
    ::getsockname(front_, reinterpret_cast<sockaddr*>(&local), &len);
    port_ = ntohs(local.sin_port);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(server_port);
    inet_pton(AF_INET, sim().host.c_str(), &server.sin_addr);
    back_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    ::connect(back_, reinterpret_cast<sockaddr*>(&server), sizeof server);
    thread_ = std::thread([this] { run(); });
  }
  ~UdpRelay() {
    stop_ = true;
    thread_.join();
    ::close(front_);
    ::close(back_);
  }

  std::uint16_t port() const { return port_; }
  // What reaches the client (the server's packets) and the server (ours)
  // from now on; what a hold kept goes on when the direction passes again,
  // and is dropped when it drops.
  void to_client(Mode mode) { set(to_client_, mode); }
  void to_server(Mode mode) { set(to_server_, mode); }
  std::size_t held_for_client() const {
    std::lock_guard lock(mutex_);
    return to_client_.held.size();
  }
  std::size_t passed_to_server() const {
    std::lock_guard lock(mutex_);
    return to_server_.passed;
  }

 private:
  struct Direction {
    Mode mode = Mode::pass;
    std::vector<Bytes> held;
    std::size_t passed = 0;
  };

  void set(Direction& d, Mode mode) {
    std::lock_guard lock(mutex_);
    d.mode = mode;
    if (mode == Mode::hold) return;
    auto held = std::move(d.held);
    d.held.clear();
    if (mode == Mode::pass) {
      for (const Bytes& packet : held) send(d, packet);
    }
  }

  void send(Direction& d, const Bytes& packet) {
    ++d.passed;
    if (&d == &to_server_) {
      ::send(back_, packet.data(), packet.size(), 0);
    } else if (have_client_) {
      ::sendto(front_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&client_), sizeof client_);
    }
  }

  void arrived(Direction& d, Bytes packet) {
    switch (d.mode) {
      case Mode::pass: send(d, packet); break;
      case Mode::hold: d.held.push_back(std::move(packet)); break;
      case Mode::drop: break;
    }
  }

  void run() {
    Bytes buf(65536);
    while (!stop_) {
      pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
      if (::poll(fds, 2, 10) <= 0) continue;
      std::lock_guard lock(mutex_);
      if (fds[0].revents & POLLIN) {
        socklen_t len = sizeof client_;
        const ssize_t n = ::recvfrom(front_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&client_), &len);
        have_client_ = true;
        if (n > 0) arrived(to_server_, Bytes(buf.begin(), buf.begin() + n));
      }
      if (fds[1].revents & POLLIN) {
        const ssize_t n = ::recv(back_, buf.data(), buf.size(), 0);
        if (n > 0) arrived(to_client_, Bytes(buf.begin(), buf.begin() + n));
      }
    }
  }

  int front_ = -1;
  int back_ = -1;
  std::uint16_t port_ = 0;
  sockaddr_in client_{};
  bool have_client_ = false;
  mutable std::mutex mutex_;
  Direction to_client_;
  Direction to_server_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Runs `io` until `done` holds; false after 10 s.
template <class Done>
bool run_until(asio::io_context& io, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    test::drain(io, std::chrono::milliseconds(5));
  }
  return true;
}

// An end that goes out in a packet of its own, after the last bytes, is
// acknowledged only by an acknowledgement of its own: the acknowledgement
// of those bytes, coming after, says nothing of it. Here the packet with
// the end is lost and the bytes' acknowledgement comes after it left: the
// session a caller closed stays open, owing the end, until the end sent
// again is acknowledged, and then closes without cutting anything short.
TEST_F(ClientTest, AnEndSentAloneIsAcknowledgedOnlyByItsOwnAcknowledgement) {
  auto sink = std::make_shared<tracing::CapturingSink>();
  tracing::ScopedSink scoped(sink);
  UdpRelay relay(sim().port);
  Session session = connect_echo(ca_config(), relay.port());
  ASSERT_TRUE(session.valid());
  auto stream = run_coro(io, session.open_stream());
  ASSERT_TRUE(stream);
  stream->send.carry_input([] { return HeldInput{}; });
  // The far side of "!hold" reads to our end; we read nothing of it.
  ASSERT_TRUE(run_coro(io, stream->send.write(bytes_of("!hold"))));
  stream->recv.stop(0);
  owed_once(io, [](const SendBacklog& o) { return o.settled(); });

  // The last bytes go out; their acknowledgement is held on the way back.
  relay.to_client(UdpRelay::Mode::hold);
  const std::size_t sent_before = relay.passed_to_server();
  ASSERT_TRUE(run_coro(io, stream->send.write(Bytes(1000, 'x'))));
  ASSERT_TRUE(run_until(io, [&] { return relay.passed_to_server() > sent_before && relay.held_for_client() > 0; }));
  // Then the end, alone, and lost; nothing more of ours reaches the server
  // for now, so the end cannot be acknowledged yet.
  relay.to_server(UdpRelay::Mode::hold);
  const std::size_t dropped = lone_ends_dropped_for_testing();
  drop_next_lone_end_for_testing();
  stream->send.finish();
  ASSERT_TRUE(run_until(io, [&] { return lone_ends_dropped_for_testing() == dropped + 1; }));
  session.close();
  relay.to_client(UdpRelay::Mode::pass);
  test::drain(io, std::chrono::milliseconds(300));
  EXPECT_FALSE(session.close_reason()) << "closed before its end was acknowledged";
  EXPECT_EQ(owed_now(io).unacked_ends, 1u);

  relay.to_server(UdpRelay::Mode::pass);
  ASSERT_TRUE(run_until(io, [&] { return session.close_reason().has_value(); }));
  for (const auto& e : sink->events()) {
    EXPECT_NE(e.message, "closing a session whose streams still owe the peer data");
  }
}

// The peer stops our send half after our end was written and before it was
// acknowledged: QUIC resets the half on its own and tells nobody, and the
// stream's close settles it as lost, not delivered, with a DEBUG event
// naming what the peer never acknowledged.
TEST_F(ClientTest, AnEndThePeerStoppedBeforeAcknowledgingItSettlesAsLost) {
  auto sink = std::make_shared<tracing::CapturingSink>();
  tracing::ScopedSink scoped(sink);
  UdpRelay relay(sim().port);
  Session session = connect_echo(ca_config(), relay.port());
  ASSERT_TRUE(session.valid());
  auto stream = run_coro(io, session.open_stream());
  ASSERT_TRUE(stream);
  std::optional<std::optional<Error>> settled;
  stream->send.when_settled([&settled](std::optional<Error> lost) { settled = std::move(lost); });

  // "!gone" makes the far side stop and reset the stream; what it sends
  // back waits until our end has gone out, alone, and been lost.
  relay.to_client(UdpRelay::Mode::hold);
  const std::size_t sent_before = relay.passed_to_server();
  ASSERT_TRUE(run_coro(io, stream->send.write(bytes_of("!gone"))));
  ASSERT_TRUE(run_until(io, [&] { return relay.passed_to_server() > sent_before; }));
  // Nothing of ours reaches the server until the stop has come: the end is
  // not sent again before.
  relay.to_server(UdpRelay::Mode::drop);
  const std::size_t dropped = lone_ends_dropped_for_testing();
  drop_next_lone_end_for_testing();
  stream->send.finish();
  ASSERT_TRUE(run_until(io, [&] { return lone_ends_dropped_for_testing() == dropped + 1; }));
  relay.to_client(UdpRelay::Mode::pass);
  // The far side's reset came with its stop.
  const auto read = run_coro(io, read_all(stream->recv));
  ASSERT_FALSE(read);
  relay.to_server(UdpRelay::Mode::pass);

  ASSERT_TRUE(run_until(io, [&] { return settled.has_value(); }));
  ASSERT_TRUE(settled->has_value()) << "settled as delivered";
  EXPECT_EQ((*settled)->code, ErrorCode::stream_stopped) << (*settled)->message;
  std::size_t told = 0;
  for (const auto& e : sink->events()) {
    if (e.message != "the peer stopped a stream before acknowledging all of its input") continue;
    ++told;
    EXPECT_EQ(e.level, tracing::Level::debug);
    bool end_named = false;
    for (const auto& f : e.fields) end_named |= f.name == "end" && f.value == "not acknowledged";
    EXPECT_TRUE(end_named);
  }
  EXPECT_EQ(told, 1u);
}

// An input given up after its end was written, every byte of it
// acknowledged and the end lost on its way: the half is reset, though
// finished, settles as reset at once and owes nothing more; the far side
// hears the reset (the echo mirrors it), never a clean end. The receive
// half is not touched.
TEST_F(ClientTest, AnInputGivenUpAfterItsEndWasWrittenIsReset) {
  UdpRelay relay(sim().port);
  Session session = connect_echo(ca_config(), relay.port());
  ASSERT_TRUE(session.valid());
  auto stream = run_coro(io, session.open_stream());
  ASSERT_TRUE(stream);
  stream->send.carry_input([] { return HeldInput{}; });
  std::optional<std::optional<Error>> settled;
  stream->send.when_settled([&settled](std::optional<Error> lost) { settled = std::move(lost); });

  const Bytes sent(1000, 'x');
  ASSERT_TRUE(run_coro(io, stream->send.write(sent)));
  std::string echoed;
  Bytes buf(4096);
  while (echoed.size() < sent.size()) {
    auto n = run_coro(io, within(stream->recv.read_some(buf), std::chrono::seconds(5)));
    ASSERT_TRUE(n && *n > 0) << "the echo sent back " << echoed.size() << " bytes";
    echoed.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  owed_once(io, [](const SendBacklog& o) { return o.unacked_bytes == 0; });

  // The end goes out alone and is lost, and so is anything sent again
  // before the give-up.
  relay.to_server(UdpRelay::Mode::drop);
  const std::size_t dropped = lone_ends_dropped_for_testing();
  drop_next_lone_end_for_testing();
  stream->send.finish();
  ASSERT_TRUE(run_until(io, [&] { return lone_ends_dropped_for_testing() == dropped + 1; }));
  EXPECT_EQ(owed_now(io).unacked_ends, 1u);

  stream->send.give_up(0);
  relay.to_server(UdpRelay::Mode::pass);
  ASSERT_TRUE(run_until(io, [&] { return settled.has_value(); }));
  ASSERT_TRUE(settled->has_value()) << "settled as delivered";
  EXPECT_EQ((*settled)->message, "stream reset by us");
  EXPECT_TRUE(owed_now(io).settled()) << "the given-up input still owes";

  // Given up twice, or by the other holder: nothing more happens.
  stream->send.give_up(0);
  stream->send.reset(0);
  const auto heard = run_coro(io, within(read_all(stream->recv), std::chrono::seconds(5)));
  ASSERT_FALSE(heard) << "the far side read a clean end after " << heard->size() << " more bytes";
  EXPECT_EQ(heard.error().code, ErrorCode::stream_reset) << heard.error().message;
}

// Once the exit began, a waiting open gets no stream, even when credit for
// one arrives before the waiter, woken by the exit, has run again.
TEST_F(ClientTest, NoStreamIsHandedOutOnceTheExitBegan) {
  using Clock = std::chrono::steady_clock;
  auto core = std::make_shared<WebTransportSession>(io, ca_config(), echo_target());
  ASSERT_TRUE(run_coro(io, core->establish()));
  std::vector<std::shared_ptr<WtStream>> holds;
  for (;;) {
    auto s = run_coro(io, core->open_stream(Clock::now() + std::chrono::milliseconds(150), nullptr));
    if (!s) break;
    ASSERT_TRUE(run_coro(io, core->write(*s, bytes_of("!hold"), kNoDeadline)));
    holds.push_back(std::move(*s));
  }
  ASSERT_FALSE(holds.empty());
  std::optional<Result<std::shared_ptr<WtStream>, Error>> waiting;
  asio::co_spawn(io, core->open_stream(kNoDeadline, nullptr),
                 [&waiting](std::exception_ptr, Result<std::shared_ptr<WtStream>, Error> r) { waiting = std::move(r); });
  test::drain(io, std::chrono::milliseconds(50));
  ASSERT_FALSE(waiting);

  // The waiter the exit wakes resumes only when this batch runs: until then
  // it stands for one whose turn has not come.
  std::unique_ptr<WakeBatch> held;
  asio::post(io, [&] {
    held = std::make_unique<WakeBatch>(wake_service(core->strand()));
    // Every stream here owes nothing: each is let go, and the server hands
    // its credit back as they close.
    core->release_for_exit();
  });
  ASSERT_TRUE(run_until(io, [&] {
    return std::all_of(holds.begin(), holds.end(), [](const auto& s) { return s.use_count() == 1; });
  }));
  // The server raises its stream limit in the flight after the one that
  // forgets the closed streams: two datagram round trips see it arrive.
  for (int trip = 0; trip < 2; ++trip) {
    Result<Bytes, Error> echoed = fail(make_error(ErrorCode::cancelled, "none"));
    for (int attempt = 0; attempt < 3 && !echoed; ++attempt) {
      core->send_datagram(wt::encode_datagram(core->session_id(), bytes_of("ping")));
      echoed = run_coro(io, within(core->receive_datagram(), std::chrono::seconds(2)));
    }
    ASSERT_TRUE(echoed) << echoed.error().message;
  }
  asio::post(io, [&] {
    held->run();
    held.reset();
  });
  ASSERT_TRUE(run_until(io, [&] { return waiting.has_value(); }));
  ASSERT_FALSE(*waiting) << "a stream was handed out after the exit began";
  EXPECT_EQ(waiting->error().message, exiting_error().message);
  holds.clear();
  core->close(0, {});
  test::drain(io, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace ze::quic
