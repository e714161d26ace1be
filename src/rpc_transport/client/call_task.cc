#include "rpc_transport/client/call_task.h"

#include "rpc_transport/log_target.h"

namespace ze::rpc_transport::detail {

boost::asio::awaitable<Result<OpenedCall, StreamError>> open_call(CallInputs& inputs,
                                                                 std::chrono::steady_clock::time_point start,
                                                                 std::optional<DatagramLane>* lane_out,
                                                                 bool finish_send) {
  auto opened = co_await open_rpc_stream(*inputs.transport, inputs.method, std::move(inputs.headers),
                                         std::move(inputs.body), inputs.abandon.get());
  co_return opened_call(inputs, std::move(opened), start, lane_out, finish_send);
}

Result<OpenedCall, StreamError> opened_call(CallInputs& inputs, Result<OpenedStream, TransportError> opened,
                                            std::chrono::steady_clock::time_point start,
                                            std::optional<DatagramLane>* lane_out, bool finish_send) {
  const TransportHandle& transport = *inputs.transport;
  if (!opened) {
    // Once the process is exiting no call opens: that is no fault to report.
    if (!quic::exiting()) {
      tracing::event(tracing::Level::error, kClientTarget, "rpc stream open failed",
                     {{"error", opened.error().to_string()},
                      {"method", inputs.method},
                      {"url", transport.client.url()}},
                     inputs.span.get());
    }
    return fail(call_error_from_transport(std::move(opened).error()));
  }
  OpenedCall call{std::move(*opened), {}};
  call.phases = CallPhases{call.stream.session, call.stream.open, call.stream.write, call.stream.accept,
                           std::chrono::steady_clock::now(), start};

  if (call.stream.datagram_flow_id) {
    auto lane = register_datagram_lane(call.stream.session->datagram_lanes, *call.stream.datagram_flow_id);
    if (!lane) {
      record_call_phases(*inputs.span, call.phases);
      return fail(StreamError::protocol(lane.error().to_string()));
    }
    // Only the datagram-flow call keeps its lane; the others release it.
    if (lane_out) lane_out->emplace(std::move(*lane));
  }
  // The request is whole in the open message: the server answers without
  // waiting for the end, which therefore rides on our next packet.
  if (finish_send) call.stream.send.finish(quic::FinTiming::with_next_packet);
  return call;
}

ReadOn read_on_without_client(CallInputs& inputs) {
  const auto transport = std::move(inputs.transport);
  transport->client.let_go_with_client(inputs.abandon);
  // The transport goes with `transport` here, once the call is known to its
  // client: a client dropped already lets the call go now.
  const FinishedCallWait bounds = transport->client.finished_call_wait();
  return ReadOn{bounds.each_frame, std::chrono::steady_clock::now() + bounds.in_all};
}

ReadOn start_reading_on(CallInputs& inputs, std::optional<AbandonAttachment>& attachment, quic::SendStream& send,
                        quic::RecvStream& recv) {
  if (!inputs.abandon) {
    inputs.abandon = std::make_shared<CallAbandon>();
    attachment.reset();
    attachment.emplace(inputs.abandon.get(), send, recv);
  }
  return read_on_without_client(inputs);
}

}  // namespace ze::rpc_transport::detail
