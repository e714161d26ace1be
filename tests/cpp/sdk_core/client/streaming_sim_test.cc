// Streaming calls against the simulator: items with back-pressure, failures
// that reach every pending one-shot, client-to-server lanes and their resets,
// byte lanes over a TCP forward, and UDP forwards on datagram flows.
#include "sdk_core/client/streaming.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

#include "rpc_transport/streaming/byte_lane.h"
#include "rpc_types/catalogue.h"
#include "sdk_core/client/reply.h"
#include "sim_fixture.h"
#include "tracing/tracing.h"

// Test-only streams of the simulator, laid out as the real streams they
// stand for: items on lane 0, the reply on lane 1, two ingress lanes for
// the echo.
namespace ze::test {
using ReadRequest = rpc::ops::vm::fs::read_stream::Request;
using ReadSuccess = rpc::ops::vm::fs::read_stream::Success;
using LogYield = rpc::ops::vm::logs_stream::Yield;
using TestYields =
    rpc::Operation<"test.yield_stream", rpc::CallKind::streaming, rpc::Target::platform, rpc::Flow::server_stream,
                   ReadRequest, ReadSuccess, rpc::Streams<LogYield>, rpc::Sends<>, rpc::catalogue::kItemsThenReply>;
using TestIngress =
    rpc::Operation<"test.ingress_echo", rpc::CallKind::streaming, rpc::Target::platform, rpc::Flow::bidi,
                   ReadRequest, ReadSuccess, rpc::Streams<LogYield>, rpc::Sends<rpc::RawBytes, rpc::RawBytes>,
                   rpc::catalogue::kItemsThenReply>;
// The yield stream read as a file read is: its items as raw bytes.
using TestBytes =
    rpc::Operation<"test.yield_stream", rpc::CallKind::streaming, rpc::Target::platform, rpc::Flow::server_stream,
                   ReadRequest, ReadSuccess, rpc::Streams<rpc::RawBytes>, rpc::Sends<>, rpc::catalogue::kBytesThenReply>;
}  // namespace ze::test

namespace ze::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using rpc_transport::StreamError;
using rpc_transport::streaming::Chunk;
using rpc_transport::streaming::LaneItem;
using Bytes = std::vector<std::uint8_t>;

ReadRequest yields(std::uint64_t count, std::uint64_t size) {
  ReadRequest request;
  request.offset = count;
  request.length = size;
  return request;
}

template <class T>
asio::awaitable<std::vector<T>> take(runtime::Receiver<T>& items, std::size_t n = SIZE_MAX) {
  std::vector<T> got;
  while (got.size() < n) {
    auto item = co_await items.recv();
    if (!item) break;
    got.push_back(std::move(*item));
  }
  co_return got;
}

asio::awaitable<bool> send(runtime::Sender<LaneItem>& lane, const LaneItem& item) {
  const bool sent = co_await lane.send(item);
  co_return sent;
}

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// How many items the n-th call of the yield stream has handed to the
// transport (which holds back what the client does not read).
std::size_t written(std::size_t call = 0) {
  auto value = note_of("test.yield_stream", call, "written");
  return value ? std::stoul(*value) : 0;
}

class Streaming : public SimTest {};

TEST_F(Streaming, ASlowConsumerHoldsTheServerBackAndLosesNothing) {
  constexpr std::size_t kCount = 300;
  constexpr std::size_t kSize = 16384;
  auto ends = core::open_streaming_call<TestYields>(platform(), yields(kCount, kSize));

  // Nobody reads: the server gets as far as the sink (32), the item in the
  // task's hand and the stream's 1 MiB window allow, then stops.
  ASSERT_TRUE(run_until([] { return written() >= 64; }));
  drain(io_, 1000ms);
  const std::size_t stalled = written();
  drain(io_, 300ms);
  EXPECT_EQ(written(), stalled);
  EXPECT_LT(stalled, 33 + (1 << 20) / kSize + 16);
  EXPECT_LT(stalled, kCount);

  const auto got = run(take(ends.items));
  ASSERT_EQ(got.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(got[i].data, Bytes(kSize, static_cast<std::uint8_t>(i % 256))) << "item " << i;
  }
  auto reply = run(core::await_reply(ends.reply));
  ASSERT_TRUE(reply.has_value()) << reply.error().chain();
  ASSERT_TRUE(reply->has_value());
  EXPECT_EQ((*reply)->bytes_read, kCount * kSize);
}

// However the stream fails, the items delivered so far stay readable, the
// item channel ends without an error item, and the reply receiver gets the
// error.
TEST_F(Streaming, AFailedCallEndsItsChannelsAndFailsItsReply) {
  struct Case {
    const char* fault;
    bool every_item;  // a reset may discard what was not read yet
    std::function<void(const StreamError&)> check;
  };
  const Case cases[] = {
      {R"({"kind": "end_before_reply"})", true,
       [](const StreamError& e) { EXPECT_NE(e.as<rpc_transport::stream_error::UnexpectedEof>(), nullptr); }},
      {R"({"kind": "unknown_lane", "lane": 9})", true,
       [](const StreamError& e) { EXPECT_EQ(e.to_string(), "frame protocol error: received unexpected lane: 9"); }},
      // A reset discards what the peer had not yet received, so on a loaded
      // machine it can overtake the open reply: the call then fails inside
      // the handshake instead of in the frame loop. Either way it is a reset.
      {R"({"kind": "reset", "code": 3})", false,
       [](const StreamError& e) {
         EXPECT_TRUE(e.as<rpc_transport::stream_error::Io>() != nullptr ||
                     e.chain().find("stream reset by peer with code 3") != std::string::npos)
             << e.chain();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    SetUp();
    fault("test.yield_stream", c.fault);
    auto ends = core::open_streaming_call<TestYields>(platform(), yields(3, 5));
    const auto items = run(take(ends.items));
    if (c.every_item) {
      EXPECT_EQ(items.size(), 3u);
    }
    auto reply = run(core::await_reply(ends.reply));
    ASSERT_FALSE(reply.has_value());
    c.check(reply.error());
  }
}

TEST_F(Streaming, ACallerThatStopsReadingEndsTheCall) {
  // While the task waits for the next frame: a quiet end, no reply at all.
  fault("test.yield_stream", R"({"kind": "hold"})");
  {
    auto ends = core::open_streaming_call<TestYields>(platform(), yields(2, 5));
    EXPECT_EQ(run(take(ends.items, 2)).size(), 2u);
    ends.items = {};
    auto reply = run(core::await_reply(ends.reply));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().to_string(), "frame protocol error: reply resolved without a value");
  }
  // While an item waits for room: the call fails with that.
  fault("test.yield_stream", "null");
  {
    auto ends = core::open_streaming_call<TestYields>(platform(), yields(100, 1024));
    ASSERT_TRUE(run_until([&] { return ends.items.sender_waiting_for_room(); }));
    ends.items = {};
    auto reply = run(core::await_reply(ends.reply));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().to_string(), "frame protocol error: yield receiver dropped");
  }
}

// Past its final reply a streamed call whose data nobody takes reads on for
// the stream's end only for the client's finished-call wait (shortened
// here), then stops reading and ends, recording its phases. While a
// receiver of its data lives, or its items are read slowly, it waits for as
// long as the stream lasts; a byte receiver that goes after the reply lets
// the call go at once. A peer that talks now and then holds it no longer
// than the total bound.
TEST_F(Streaming, AFinishedCallWithNobodyToTakeItsDataWaitsForTheEndOnlySoLong) {
  auto sink = std::make_shared<tracing::CapturingSink>();
  tracing::ScopedSink scoped(sink);
  auto stopped = [](std::size_t call) { return note_of("test.yield_stream", call, "client_stopped") == "true"; };
  auto phases_recorded = [&](std::size_t calls) {
    std::size_t recorded = 0;
    for (const auto& span : sink->spans()) {
      for (const auto& field : span.fields) recorded += field.name == "rpc.body_us" && !field.value.empty();
    }
    return recorded == calls;
  };
  fault("test.yield_stream", R"({"kind": "hold", "stage": "end"})");
  // Held for the whole test, as a client holds its transport: a transport
  // nothing holds would let its finished calls go at once.
  const auto transport = platform();
  transport->client.set_finished_call_wait(300ms);

  // The bytes' receiver dropped before the reply: the wait starts with it.
  {
    auto ends = core::open_streaming_call<TestBytes>(transport, yields(0, 0));
    ends.bytes = {};
    auto reply = run(core::await_reply(ends.reply));
    ASSERT_TRUE(reply.has_value() && reply->has_value());
    const auto replied = std::chrono::steady_clock::now();
    ASSERT_TRUE(run_until([&] { return stopped(0); }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - replied, 250ms);
    ASSERT_TRUE(run_until([&] { return phases_recorded(1); }));
  }
  // The bytes' receiver kept: no wait ends the call; dropped, it lets go.
  {
    auto ends = core::open_streaming_call<TestBytes>(transport, yields(2, 3));
    auto reply = run(core::await_reply(ends.reply));
    ASSERT_TRUE(reply.has_value() && reply->has_value());
    drain(io_, 1000ms);
    EXPECT_FALSE(stopped(1));
    EXPECT_TRUE(phases_recorded(1));
    const auto dropped = std::chrono::steady_clock::now();
    ends.bytes = {};
    ASSERT_TRUE(run_until([&] { return stopped(1); }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - dropped, 250ms);
    ASSERT_TRUE(run_until([&] { return phases_recorded(2); }));
  }
  // Items read slowly, the reply in: the call waits for the reader.
  {
    auto ends = core::open_streaming_call<TestYields>(transport, yields(3, 5));
    auto reply = run(core::await_reply(ends.reply));
    ASSERT_TRUE(reply.has_value() && reply->has_value());
    drain(io_, 1000ms);
    EXPECT_EQ(run(take(ends.items, 3)).size(), 3u);
    drain(io_, 500ms);
    EXPECT_FALSE(stopped(2));
  }
  // A trace frame every 100 ms: each frame's wait starts again, the total
  // bound ends the call all the same.
  {
    fault("test.yield_stream", R"({"kind": "trickle", "seconds": 0.1, "stage": "end"})");
    transport->client.set_finished_call_wait(300ms, 1000ms);
    auto ends = core::open_streaming_call<TestBytes>(transport, yields(0, 0));
    ends.bytes = {};
    auto reply = run(core::await_reply(ends.reply));
    ASSERT_TRUE(reply.has_value() && reply->has_value());
    const auto replied = std::chrono::steady_clock::now();
    ASSERT_TRUE(run_until([&] { return stopped(3); }, 6s));
    EXPECT_GE(std::chrono::steady_clock::now() - replied, 900ms);
  }
}

// A call given up while the platform holds its open reply lets its stream
// go at once, not when the open reply's time runs out: the caller dropping
// its items, or, for a call without items, its reply's receiver.
TEST_F(Streaming, ACallGivenUpWhileItsOpenReplyIsHeldLetsGoAtOnce) {
  const auto stopped = [](const char* op) {
    return [op] { return note_of(op, 0, "client_stopped").value_or("null") == "true"; };
  };
  {
    SCOPED_TRACE("items dropped");
    ASSERT_NE(sim_control(R"({"cmd": "reset"})").find("\"ok\": true"), std::string::npos);
    fault("test.yield_stream", R"({"kind": "hold", "stage": "open"})");
    auto ends = core::open_streaming_call<TestYields>(platform(), yields(2, 5));
    ASSERT_TRUE(run_until([] { return notes("test.yield_stream").size() == 1; }));
    ends.items = {};
    EXPECT_TRUE(run_until(stopped("test.yield_stream"), 1s));
    auto reply = run(core::await_reply(ends.reply), 1s);
    EXPECT_FALSE(reply.has_value());
  }
  {
    SCOPED_TRACE("reply dropped");
    ASSERT_NE(sim_control(R"({"cmd": "reset"})").find("\"ok\": true"), std::string::npos);
    fault("udp_port_forward", R"({"kind": "hold", "stage": "open"})");
    rpc::session::port_forward::Request request;
    request.port = 53;
    auto ends = core::open_streaming_call<rpc::catalogue::UdpPortForward>(
        agent(rpc::connect_audience::UdpPortForward{53}), request);
    ASSERT_TRUE(run_until([] { return notes("udp_port_forward").size() == 1; }));
    {
      auto gone = std::move(ends);
    }
    EXPECT_TRUE(run_until(stopped("udp_port_forward"), 1s));
  }
}

TEST_F(Streaming, IngressFinishesOnceEveryLaneHasEnded) {
  auto ends = core::open_streaming_call<TestIngress>(platform(), ReadRequest{});
  EXPECT_TRUE(run(send(ends.lanes[0], Chunk(bytes_of("abc")))));
  EXPECT_TRUE(run(send(ends.lanes[1], Chunk{})));  // an empty item is a frame of its own
  EXPECT_TRUE(run(send(ends.lanes[0], Chunk(bytes_of("de")))));
  auto echoed = run(take(ends.items, 3));
  ASSERT_EQ(echoed.size(), 3u);
  std::vector<std::string> lane0, lane1;
  for (const auto& item : echoed) {
    ASSERT_FALSE(item.data.empty());
    (item.data[0] == 0 ? lane0 : lane1).push_back(text_of(Bytes(item.data.begin() + 1, item.data.end())));
  }
  EXPECT_EQ(lane0, (std::vector<std::string>{"abc", "de"}));
  EXPECT_EQ(lane1, (std::vector<std::string>{""}));

  ends.lanes[0].reset();
  drain(io_, 300ms);
  EXPECT_EQ(note_of("test.ingress_echo", 0, "finished"), std::nullopt);  // lane 1 is still open
  ends.lanes[1].reset();
  auto reply = run(core::await_reply(ends.reply));
  ASSERT_TRUE(reply.has_value()) << reply.error().chain();
  ASSERT_TRUE(reply->has_value());
  EXPECT_EQ((*reply)->bytes_read, 5u);
  EXPECT_EQ(note_of("test.ingress_echo", 0, "finished"), "true");
  EXPECT_EQ(note_of("test.ingress_echo", 0, "reset"), std::nullopt);
}

// Data that does not reach its end cleanly is never finished as if complete:
// the stream is reset, whether the caller abandons it or the call fails.
TEST_F(Streaming, IngressThatFailsMidwayResetsItsStream) {
  {
    auto ends = core::open_streaming_call<TestIngress>(platform(), ReadRequest{});
    EXPECT_TRUE(run(send(ends.lanes[0], Chunk(bytes_of("abc")))));
    EXPECT_EQ(run(take(ends.items, 1)).size(), 1u);
    ends.ingress_abandon->abandon();
    ends.lanes = {};  // after the abandon, so no clean end
    auto reply = run(core::await_reply(ends.reply));
    EXPECT_FALSE(reply.has_value());
    ASSERT_TRUE(run_until([] { return note_of("test.ingress_echo", 0, "reset").has_value(); }));
    EXPECT_EQ(note_of("test.ingress_echo", 0, "finished"), std::nullopt);
  }
  {
    // The server sends a frame the call does not take; both lanes stay open.
    auto ends = core::open_streaming_call<TestIngress>(platform(), ReadRequest{});
    EXPECT_TRUE(run(send(ends.lanes[0], Chunk(bytes_of("!fail")))));
    auto reply = run(core::await_reply(ends.reply));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().to_string(), "frame protocol error: received unexpected lane: 7");
    ASSERT_TRUE(run_until([] { return note_of("test.ingress_echo", 1, "reset").has_value(); }));
    EXPECT_EQ(note_of("test.ingress_echo", 1, "finished"), std::nullopt);
  }
}

// How far send_chunks got; shared with it, since it may outlive a test
// that failed.
struct Sending {
  std::size_t sent = 0;  // chunks the lane took
  bool done = false;     // the lane refused one, or all were sent
};

// Sends `count` chunks of `size` bytes on `lane`, each waiting for room.
asio::awaitable<void> send_chunks(runtime::Sender<LaneItem> lane, std::size_t count, std::size_t size,
                                  std::shared_ptr<Sending> sending) {
  for (std::size_t i = 0; i < count; ++i) {
    LaneItem chunk(size, static_cast<std::uint8_t>(i));
    const bool taken = co_await lane.send(std::move(chunk));
    if (!taken) break;
    ++sending->sent;
  }
  sending->done = true;
}

// A caller that gives its data up is heard at once, ahead of whatever the
// lanes and the writer still hold, also while the platform grants the
// stream no credit: the stream is reset, never finished, the lanes refuse
// what is left, and the writer lets go of the stream (the fixture checks at
// the end that nothing holds the transport). The writer tells why, as its
// other events do.
TEST_F(Streaming, AnAbandonedIngressIsResetAtOnceWhateverItHolds) {
  auto sink = std::make_shared<tracing::CapturingSink>(tracing::Level::debug);
  const tracing::ScopedSink scoped(sink);
  const auto abandoned_events = [&sink] {
    std::vector<tracing::Event> found;
    for (auto& event : sink->events()) {
      if (event.message == "ingress abandoned by its caller; resetting stream") found.push_back(std::move(event));
    }
    return found;
  };
  constexpr std::size_t kChunk = 128 * 1024;
  struct Case {
    const char* name;
    std::size_t chunks;  // sent before the abandon
    bool stalled;        // no credit past the stream's first window (1 MiB)
  };
  // The stalled case comes last: the stall lasts until the next reset.
  const Case cases[] = {
      {"given up before its stream opened", 0, false},
      {"given up once its frames were echoed", 4, false},
      {"given up while a write is held by flow control, frames queued behind it", 96, true},
  };
  for (std::size_t call = 0; call < std::size(cases); ++call) {
    const Case& c = cases[call];
    SCOPED_TRACE(c.name);
    if (c.stalled) stall("test.ingress_echo");
    auto ends = core::open_streaming_call<TestIngress>(platform(), ReadRequest{});
    auto sending = std::make_shared<Sending>();
    runtime::Sender<LaneItem> lane = ends.lanes[0];
    asio::co_spawn(io_, send_chunks(std::move(lane), c.chunks, kChunk, sending), asio::detached);
    if (c.stalled) {
      // Held: the lane, the writer's queue and the write in progress fill
      // up, and the rest waits (about 80 of the 96 are taken).
      ASSERT_TRUE(run_until([&] { return sending->sent >= 64; }));
      ASSERT_TRUE(run_until([&] {  // the count stays put for 200 ms
        const std::size_t seen = sending->sent;
        drain(io_, 200ms);
        return sending->sent == seen;
      }));
      ASSERT_LT(sending->sent, c.chunks);
    } else if (c.chunks > 0) {
      ASSERT_EQ(run(take(ends.items, c.chunks)).size(), c.chunks);
    }
    const auto abandoned_at = std::chrono::steady_clock::now();
    ends.ingress_abandon->abandon();
    ends.lanes = {};  // after the abandon, so no clean end
    ASSERT_TRUE(run_until([&] { return note_of("test.ingress_echo", call, "reset").has_value(); }, 2s));
    EXPECT_LT(std::chrono::steady_clock::now() - abandoned_at, 1s);
    EXPECT_EQ(note_of("test.ingress_echo", call, "finished"), std::nullopt);
    // The rest is refused once the writer has let go.
    ASSERT_TRUE(run_until([&] { return sending->done; }, 2s));
    if (c.stalled) EXPECT_LT(sending->sent, c.chunks);
    auto reply = run(core::await_reply(ends.reply));
    EXPECT_FALSE(reply.has_value());
    const auto events = abandoned_events();
    ASSERT_EQ(events.size(), call + 1);
    EXPECT_EQ(events.back().level, tracing::Level::debug);
    const std::vector<tracing::Field> fields = {{"error", "the caller gave the call's data up"}};
    ASSERT_EQ(events.back().fields.size(), fields.size());
    EXPECT_EQ(events.back().fields[0].name, fields[0].name);
    EXPECT_EQ(events.back().fields[0].value, fields[0].value);
  }
}

class ByteLanes : public SimTest {
 protected:
  static constexpr std::uint16_t kEchoPort = 7;

  // The agent, to a capability for a TCP forward to the echo.
  std::shared_ptr<const rpc_transport::TransportHandle> echo_agent() {
    return agent(rpc::connect_audience::PortForward{kEchoPort});
  }

  // A TCP forward to the simulator's echo service, its reply awaited.
  rpc_transport::ByteLane open(const std::shared_ptr<const rpc_transport::TransportHandle>& transport) {
    rpc::session::port_forward::Request request;
    request.port = kEchoPort;
    auto ends = core::open_streaming_call<rpc::catalogue::PortForward>(transport, request);
    auto reply = run(core::await_reply(ends.reply));
    EXPECT_TRUE(reply.has_value() && reply->has_value());
    return rpc_transport::spawn_byte_lanes(io_.get_executor(), std::move(ends.lanes[0]), std::move(ends.bytes),
                                           std::move(ends.ingress_abandon));
  }

  static asio::awaitable<Result<Bytes, rpc_transport::IoError>> read_all(rpc_transport::ByteLaneReader& reader) {
    Bytes out;
    std::vector<std::uint8_t> buffer(4096);
    for (;;) {
      auto n = co_await reader.read_some(buffer);
      if (!n) co_return fail(n.error());
      if (*n == 0) co_return out;
      out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
    }
  }

  static asio::awaitable<Result<Bytes, rpc_transport::IoError>> read_exactly(rpc_transport::ByteLaneReader& reader,
                                                                              std::size_t n) {
    Bytes out(n);
    std::size_t got = 0;
    while (got < n) {
      auto read = co_await reader.read_some(std::span(out).subspan(got));
      if (!read) co_return fail(read.error());
      if (*read == 0) break;
      got += *read;
    }
    out.resize(got);
    co_return out;
  }

  static asio::awaitable<bool> write(rpc_transport::ByteLaneWriter& writer, const Bytes& bytes) {
    const auto written = co_await writer.write(bytes);
    co_return written.has_value();
  }
};

TEST_F(ByteLanes, EchoBothWaysThenEndCleanlyAfterAHalfClose) {
  auto lane = open(echo_agent());
  Bytes data(40000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_TRUE(run(write(lane.writer, data)));
  lane.writer.shutdown();  // our side ends; the echo of what we wrote still comes
  auto echoed = run(read_all(lane.reader));
  ASSERT_TRUE(echoed.has_value()) << echoed.error().message;
  EXPECT_EQ(*echoed, data);
  EXPECT_EQ(note_of("port_forward", 0, "client_finished"), "true");
  // The agent saw the minted capability alone, not the client's own token.
  EXPECT_EQ(note_of("port_forward", 0, "authorization"),
            "\"Bearer sim-capability-00000000-0000-0000-0000-000000000000-PortForward-7\"");
}

TEST_F(ByteLanes, AStreamBrokenByTheServerAbortsTheReader) {
  auto lane = open(echo_agent());
  EXPECT_TRUE(run(write(lane.writer, bytes_of("hello"))));
  auto echoed = run(read_exactly(lane.reader, 5));
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(text_of(*echoed), "hello");
  EXPECT_TRUE(run(write(lane.writer, bytes_of("!reset"))));
  auto rest = run(read_all(lane.reader));
  ASSERT_FALSE(rest.has_value());  // never a clean end: the connection broke
  EXPECT_EQ(rest.error().kind, rpc_transport::IoError::Kind::connection_reset);
}

TEST_F(ByteLanes, AnAbortedWriterResetsTheStream) {
  auto lane = open(echo_agent());
  EXPECT_TRUE(run(write(lane.writer, bytes_of("abc"))));
  EXPECT_EQ(run(read_exactly(lane.reader, 3)).value(), bytes_of("abc"));
  lane.writer.abort();
  ASSERT_TRUE(run_until([] { return note_of("port_forward", 0, "client_reset").has_value(); }));
  EXPECT_EQ(note_of("port_forward", 0, "client_finished"), std::nullopt);
  auto rest = run(read_all(lane.reader));
  EXPECT_FALSE(rest.has_value());
  // Once the call has ended, writing fails.
  EXPECT_FALSE(run(write(lane.writer, bytes_of("late"))));
}

// A forward's open reply is no final reply: a forward idle for longer than
// the client's finished-call wait still carries what comes after.
TEST_F(ByteLanes, AnOpenReplyStartsNoWait) {
  auto transport = echo_agent();
  transport->client.set_finished_call_wait(200ms);
  auto lane = open(transport);
  drain(io_, 800ms);
  EXPECT_EQ(note_of("port_forward", 0, "client_stopped"), std::nullopt);
  EXPECT_TRUE(run(write(lane.writer, bytes_of("later"))));
  EXPECT_EQ(run(read_exactly(lane.reader, 5)).value(), bytes_of("later"));
}

class UdpForwards : public SimTest {};

TEST_F(UdpForwards, DatagramsAreRoutedByFlowAndClosingEndsTheForward) {
  using Packet = rpc::session::udp::Packet;
  auto transport = agent(rpc::connect_audience::UdpPortForward{53});
  rpc::session::port_forward::Request request;
  request.port = 53;
  auto a = core::open_streaming_call<rpc::catalogue::UdpPortForward>(transport, request);
  auto a_reply = run(core::await_reply(a.reply));
  ASSERT_TRUE(a_reply.has_value() && a_reply->has_value());
  auto b = core::open_streaming_call<rpc::catalogue::UdpPortForward>(transport, request);
  auto b_reply = run(core::await_reply(b.reply));
  ASSERT_TRUE(b_reply.has_value() && b_reply->has_value());
  ASSERT_NE(note_of("udp_port_forward", 0, "flow_id"), note_of("udp_port_forward", 1, "flow_id"));

  auto round_trip = [&](core::CallEnds<rpc::catalogue::UdpPortForward>& forward, std::string_view text) {
    return run(
        [](core::CallEnds<rpc::catalogue::UdpPortForward>& forward, const Bytes& payload) -> asio::awaitable<std::string> {
          Packet packet{payload};
          const bool sent = co_await forward.flow.input.send(std::move(packet));
          if (!sent) co_return "input closed";
          auto echoed = co_await forward.flow.output.recv();
          co_return echoed ? text_of(echoed->payload) : "output ended";
        }(forward, bytes_of(text)),
        5s);
  };
  EXPECT_EQ(round_trip(a, "to a"), "to a");
  EXPECT_EQ(round_trip(b, "to b"), "to b");
  EXPECT_EQ(round_trip(a, "again a"), "again a");

  // Closing a forward's input closes the forward: its stream ends at the
  // machine, and the other forward carries on.
  a.flow.input.reset();
  ASSERT_TRUE(run_until([] { return note_of("udp_port_forward", 0, "ended").has_value(); }));
  EXPECT_EQ(note_of("udp_port_forward", 1, "ended"), std::nullopt);
  EXPECT_EQ(round_trip(b, "still b"), "still b");
  EXPECT_EQ(run(take(a.flow.output)).size(), 0u);  // the router stopped, its channel ended
}

// Callers on other threads than their connection: a byte stream and an
// item stream read and written from three threads at once, while one
// thread runs the io_context of the connection and the call tasks.
TEST_F(ByteLanes, StreamsOnSeveralThreads) {
  auto transport = echo_agent();
  auto yielded = core::open_streaming_call<TestYields>(transport, yields(200, 4096));
  auto lane = open(transport);
  auto guard = asio::make_work_guard(io_);
  asio::io_context callers;
  auto callers_guard = asio::make_work_guard(callers);
  std::vector<std::thread> threads;
  // Whichever way the test leaves (a failed assertion returns early), the
  // threads stop and are joined before the contexts they run go away.
  struct Joiner {
    asio::io_context& io;
    asio::io_context& callers;
    std::vector<std::thread>& threads;
    ~Joiner() {
      io.stop();
      callers.stop();
      for (auto& thread : threads) thread.join();
    }
  } joiner{io_, callers, threads};
  threads.emplace_back([this] { io_.run(); });
  for (int i = 0; i < 3; ++i) threads.emplace_back([&callers] { callers.run(); });

  Bytes data(1 << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
  auto echoed = asio::co_spawn(
      callers,
      [](rpc_transport::ByteLane& lane, const Bytes& data) -> asio::awaitable<Result<Bytes, rpc_transport::IoError>> {
        // Writing all before reading would fill both directions: write
        // and read at once.
        auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(
            executor,
            [](rpc_transport::ByteLane& lane, const Bytes& data) -> asio::awaitable<void> {
              for (std::size_t at = 0; at < data.size(); at += 50000) {
                const Bytes piece(data.begin() + static_cast<std::ptrdiff_t>(at),
                                  data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + 50000)));
                const auto written = co_await lane.writer.write(piece);
                if (!written) co_return;
              }
              lane.writer.shutdown();
            }(lane, data),
            asio::detached);
        auto all = co_await read_all(lane.reader);
        co_return all;
      }(lane, data),
      asio::use_future);
  auto items = asio::co_spawn(callers, take(yielded.items), asio::use_future);

  ASSERT_EQ(echoed.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(items.wait_for(30s), std::future_status::ready);
  auto bytes = echoed.get();
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
  EXPECT_EQ(*bytes, data);
  const auto got = items.get();
  ASSERT_EQ(got.size(), 200u);
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].data, Bytes(4096, static_cast<std::uint8_t>(i % 256)));

  guard.reset();
  callers_guard.reset();
}

}  // namespace
}  // namespace ze::test
