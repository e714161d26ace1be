// The WebTransport client against the platform simulator's echo endpoint.
#include "rpc_transport/quic/client.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "run_coro.h"
#include "sim_process.h"

namespace ze::quic {
namespace {

using test::run_coro;
using test::sim;
namespace asio = boost::asio;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

class ClientTest : public ::testing::Test {
 protected:
  ClientConfig ca_config() {
    auto tls = TlsConfig::native_roots_and_ca_file({}, sim().ca_file);
    EXPECT_TRUE(tls.has_value());
    return ClientConfig{*tls};
  }
  Target echo() { return Target{sim().host, sim().port, "/echo"}; }

  asio::io_context io;
};

asio::awaitable<Result<std::string, Error>> read_all(RecvStream& recv) {
  std::string out;
  std::uint8_t buf[65536];
  for (;;) {
    auto n = co_await recv.read_some(buf);
    if (!n) co_return fail(n.error());
    if (*n == 0) co_return out;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
}

TEST_F(ClientTest, EchoesOneStream) {
  auto result = run_coro(io, [&]() -> asio::awaitable<Result<std::string, Error>> {
    auto session = co_await connect(io, ca_config(), echo());
    if (!session) co_return fail(session.error());
    auto stream = co_await session->open_stream();
    if (!stream) co_return fail(stream.error());
    const auto hello = bytes_of("hello");
    auto w = co_await stream->send.write(hello);
    if (!w) co_return fail(w.error());
    stream->send.finish();
    co_return co_await read_all(stream->recv);
  }());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, "hello");
}

}  // namespace
}  // namespace ze::quic
