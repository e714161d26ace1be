/*
 * Connects streaming tests to the simulator over two routes: RPC transports that run on the test's
 * io_context, and JSON commands on a control channel that script faults and read back what the
 * simulator noted. An agent transport takes two steps, since a platform call first mints the
 * capability it carries. Transports handed to a test are tracked, and teardown waits for their
 * release. Notes are picked out by plain text search, which relies on the simulator's exact JSON
 * spacing.
 */
#include "sim_fixture.h"

#include "rpc_transport/quic/tls_config.h"
#include "rpc_types/catalogue.h"
#include "sdk_core/client/direct_connect.h"
#include "sdk_core/client/reply.h"
#include "sdk_core/client/streaming.h"

namespace ze::test {

// Clears the notes and faults of earlier tests. Tests that loop over cases call it again, so that
// call numbers restart at 0.
void SimTest::SetUp() {
  ASSERT_NE(sim_control(R"({"cmd": "reset"})").find("\"ok\": true"), std::string::npos);
}

void SimTest::TearDown() {
  // Keeps running the io_context while it waits, because call tasks that still hold a transport
  // can only finish there.
  made_.expect_released([this](const auto& done) { return run_until(done); },
                        "a call or stream of this test outlived it: its transport is still held");
}

namespace {

std::shared_ptr<const rpc_transport::TransportHandle> transport(boost::asio::io_context& io,
                                                                Result<quic::TlsConfig, quic::TlsConfigError> tls,
                                                                std::uint16_t port) {
  EXPECT_TRUE(tls.has_value());
  auto endpoint = url::parse("https://" + sim().host + ":" + std::to_string(port) + "/rpc");
  EXPECT_TRUE(endpoint.has_value());
  auto client = rpc_transport::RpcClient::create(io, *endpoint, quic::ClientConfig{*tls});
  EXPECT_TRUE(client.has_value());
  rpc_transport::HeaderMap headers;
  headers.insert("authorization", "Bearer test-token");
  // The endpoint is moved only here, after the client was created from it.
  return std::make_shared<const rpc_transport::TransportHandle>(
      rpc_transport::TransportHandle{std::move(*client), std::move(*endpoint), std::move(headers)});
}

quic::Sha256 agent_fingerprint() {
  quic::Sha256 out{};
  const std::string& hex = sim().agent_fingerprint;
  // Two hex digits make one byte: for "0aff...", i = 1 reads characters 2 and 3, "ff", giving 255.
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return out;
}

}  // namespace

std::shared_ptr<const rpc_transport::TransportHandle> SimTest::platform() {
  auto made = transport(io_, quic::TlsConfig::native_roots_and_ca_file({}, sim().ca_file), sim().port);
  made_.track(made);
  return made;
}

rpc::ops::vm::connect_token::Success SimTest::mint(const rpc::ConnectAudience& audience) {
  rpc::ops::vm::connect_token::Request request;
  request.audience = audience;
  // The call gets a platform transport of its own, separate from any the test holds, and that one
  // is tracked too.
  auto ends = core::open_streaming_call<rpc::catalogue::VmConnectToken>(platform(), request);
  auto minted = run(core::await_reply(ends.reply));
  EXPECT_TRUE(minted.has_value() && minted->has_value());
  if (!minted.has_value() || !minted->has_value()) return {};
  return std::move(**minted);
}

std::shared_ptr<const rpc_transport::TransportHandle> SimTest::agent(const rpc::ConnectAudience& audience) {
  const auto reply = mint(audience);
  auto endpoint = url::parse(reply.endpoint);
  EXPECT_TRUE(endpoint.has_value());
  if (!endpoint) return nullptr;
  // The pinned fingerprint is the one the simulator process reported, passed separately from the
  // minted reply.
  auto built = core::build_pinned_transport(io_, reply, *endpoint, agent_fingerprint());
  EXPECT_TRUE(built.has_value());
  if (!built.has_value()) return nullptr;
  made_.track(built->transport);
  return built->transport;
}

bool SimTest::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so one that already holds succeeds without running
  // anything. Work runs in 20 ms slices, so a timeout can come slightly after the limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    drain(io_, std::chrono::milliseconds(20));
  }
  return true;
}

void SimTest::fault(std::string_view op, std::string_view fault_json) {
  // Both arguments are pasted in unescaped: the operation must need no JSON escaping, and the
  // fault must already be valid JSON.
  const std::string answer = sim_control(R"({"cmd": "fault", "op": ")" + std::string(op) + R"(", "fault": )" +
                                         std::string(fault_json) + "}");
  ASSERT_NE(answer.find("\"ok\": true"), std::string::npos) << answer;
}

void SimTest::stall(std::string_view op) { fault(op, R"({"kind": "stall"})"); }

std::vector<std::string> notes(std::string_view op) {
  const std::string answer = sim_control(R"({"cmd": "notes", "op": ")" + std::string(op) + R"("})");
  std::vector<std::string> out;
  std::size_t pos = answer.find("\"notes\": [");
  // An answer without a list reads the same as no calls yet, which lets tests poll until a call
  // shows up.
  if (pos == std::string::npos) return out;
  // Notes are flat objects: no brace inside one.
  while ((pos = answer.find('{', pos + 1)) != std::string::npos) {
    const std::size_t end = answer.find('}', pos);
    out.push_back(answer.substr(pos, end - pos + 1));
    pos = end;
  }
  return out;
}

std::optional<std::string> note(const std::string& notes_object, std::string_view key) {
  // The quotes around the key make it match whole: "reset" does not find "client_reset".
  const std::string needle = "\"" + std::string(key) + "\": ";
  std::size_t pos = notes_object.find(needle);
  if (pos == std::string::npos) return std::nullopt;
  pos += needle.size();
  std::size_t end = pos;
  if (notes_object[pos] == '"') {
    // Keeps both quotes, so text "x" compares as "\"x\"". The value must not contain an escaped
    // quote, which would end it early.
    end = notes_object.find('"', pos + 1) + 1;
  } else {
    // A bare value ends at the next comma or the closing brace: 12 from {"written": 12, ...}.
    end = notes_object.find_first_of(",}", pos);
  }
  return notes_object.substr(pos, end - pos);
}

std::optional<std::string> note_of(std::string_view op, std::size_t call, std::string_view key) {
  const auto all = notes(op);
  // Calls count from 0. A call not yet made and a key not yet noted both give nothing, so a caller
  // can't tell them apart.
  if (call >= all.size()) return std::nullopt;
  return note(all[call], key);
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace ze::test
