/*
 * Builds client handles on the simulator and lets tests wait for asynchronous work. The waits
 * drive the caller's io_context themselves, so no other thread has to run it: closed_spans polls
 * the sink through run_until, and field_of picks values out of the records found.
 */
#include "rpc_transport/rpc_sim.h"

#include <gtest/gtest.h>

namespace ze::test {

quic::Sha256 parse_fingerprint(const std::string& hex) {
  quic::Sha256 out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Two hex digits make one byte, so "a0ff" starts the array with 0xa0, 0xff; digits beyond the
    // array are ignored.
    out[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return out;
}

std::shared_ptr<const rpc_transport::TransportHandle> sim_handle(boost::asio::io_context& io,
                                                                 std::optional<quic::Sha256> pin) {
  // The pin decides both the trust rule here and the port below, so a pinned handle goes to the
  // agent.
  auto tls = pin ? quic::TlsConfig::pinned(std::span(&*pin, 1)) : quic::TlsConfig::native_roots_and_ca_file({}, sim().ca_file);
  if (!tls) throw std::runtime_error("TLS setup failed: " + tls.error().message);
  const std::uint16_t port = pin ? sim().agent_port : sim().port;
  auto endpoint = url::parse("https://" + sim().host + ":" + std::to_string(port) + "/rpc");
  if (!endpoint) throw std::runtime_error("bad endpoint URL");
  auto client = rpc_transport::RpcClient::create(io, *endpoint, quic::ClientConfig{*tls});
  if (!client) throw std::runtime_error(client.error().to_string());
  rpc_transport::HeaderMap headers;
  headers.insert("Authorization", "Bearer test-token");
  return std::make_shared<const rpc_transport::TransportHandle>(
      rpc_transport::TransportHandle{std::move(*client), std::move(*endpoint), std::move(headers)});
}

bool run_until(boost::asio::io_context& io, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // An io_context that ran out of work stays stopped, and run_one_for would return at once
    // without running handlers posted since.
    if (io.stopped()) io.restart();
    io.run_one_for(std::chrono::milliseconds(5));
  }
  return done();
}

std::vector<tracing::SpanRecord> closed_spans(boost::asio::io_context& io, const tracing::CapturingSink& sink,
                                              std::string_view name, std::size_t count) {
  std::vector<tracing::SpanRecord> found;
  run_until(io, [&] {
    // run_until calls this repeatedly, and once more at the end, so earlier matches must go or
    // they would be counted twice.
    found.clear();
    for (auto& span : sink.spans()) {
      if (span.name == name) found.push_back(span);
    }
    return found.size() >= count;
  });
  return found;
}

std::optional<std::string> field_of(const std::vector<tracing::Field>& fields, std::string_view name) {
  for (const auto& f : fields) {
    if (f.name == name) return f.value;
  }
  return std::nullopt;
}

}  // namespace ze::test
