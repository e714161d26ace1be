/*
 * Dials a port inside a machine and hands back either a byte lane for TCP or a datagram tunnel for
 * UDP. Both dials run the same sequence: get a plan, prepare the direct connection, start the
 * operation, then wait for its reply while watching for a cancel. The public entry points wrap
 * these coroutines in a spawned call that reports through a completion. A UDP tunnel then lives in
 * one shared object: sends and the close meet on its input mutex, while the receiving side is
 * taken once, by a reader or by the close.
 */
#include "sdk_core/guest/forward.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <optional>

#include "rpc_transport/streaming/byte_lane.h"
#include "rpc_types/catalogue.h"
#include "runtime/async_mutex.h"
#include "runtime/executor.h"
#include "runtime/select.h"
#include "sdk_core/client/direct_connect.h"
#include "sdk_core/client/reply.h"
#include "sdk_core/client/streaming.h"
#include "sdk_core/client/unary.h"
#include "sdk_core/guest/datagram_receiver_slot.h"
#include "sdk_core/guest/dial.h"
#include "sdk_core/spawn_call.h"
#include "tracing/tracing.h"

namespace ze::core::guest {

namespace asio = boost::asio;
namespace cat = rpc::catalogue;

using rpc::session::udp::Packet;

namespace {
constexpr const char* kForwardTarget = "ze_sdk_core::port_forward";
}  // namespace

// The two directions are guarded separately: `input_mutex` covers sending, and `output` has a lock
// of its own. A reader can therefore take the datagrams while a send is still waiting for room.
class UdpForward {
 public:
  // Only the receiving side is set here. `input` and `limit` stay empty until
  // udp_port_forward_connect fills them, which it does before anyone else holds the object.
  explicit UdpForward(runtime::Receiver<Packet> datagrams) : output(std::move(datagrams)) {}

  runtime::AsyncMutex input_mutex;  // held for a whole send, and by the close
  std::optional<runtime::Sender<Packet>> input;  // under input_mutex; gone once closed
  DatagramReceiverSlot output;
  std::shared_ptr<rpc_transport::udp_forward::DatagramPayloadLimit> limit;
};

namespace {

// Turns the channel of packets into a pull source: one call of `next` receives one packet and
// reports one step.
class DatagramSource final : public StreamSource<Bytes> {
 public:
  // The receiver is shared with the coroutine of each `next`, so a receive still waiting keeps it
  // alive after this source is destroyed.
  explicit DatagramSource(runtime::Receiver<Packet> output)
      : output_(std::make_shared<runtime::Receiver<Packet>>(std::move(output))) {}

  void next(std::function<void(StreamStep<Bytes>)> done) override {
    // The lambda captures nothing and takes its state as parameters. Parameters are kept in the
    // coroutine's frame, while captures would die with the temporary lambda at the first
    // suspension.
    asio::co_spawn(
        runtime::io_context(),
        [](std::shared_ptr<runtime::Receiver<Packet>> output,
           std::function<void(StreamStep<Bytes>)> done) -> asio::awaitable<void> {
          auto packet = co_await output->recv();
          if (!packet) {
            // An empty optional marks the end of the stream. A datagram of zero bytes is still an
            // item, because it arrives below as an optional that holds empty Bytes.
            done(std::optional<Bytes>());
            co_return;
          }
          done(std::optional<Bytes>(std::move(packet->payload)));
        }(output_, std::move(done)),
        asio::detached);
  }

 private:
  std::shared_ptr<runtime::Receiver<Packet>> output_;
};

SdkError invalid_forward_request(std::string message) {
  return SdkError(sdk_error::Rpc{rpc::error::InvalidRequest{std::move(message)}});
}

}  // namespace

// `cancel` may be null, and then the two checks made here are skipped. An error at any step ends
// the dial with that step's error, converted to SdkError where needed.
asio::awaitable<Result<rpc_transport::ByteLane, SdkError>> port_forward_connect(ClientInner& inner, uuid::Uuid vm_id,
                                                                                std::uint16_t port,
                                                                                CancelWatch* cancel) {
  tracing::Span span("port_forward_connect", kForwardTarget, tracing::Level::info, {"vm_id", "remote_port"});
  span.record("vm_id", vm_id.hyphenated());
  span.record("remote_port", std::to_string(port));
  rpc::PortForwardPlan asked{vm_id.bytes(), port};
  auto planned = co_await call_unary<cat::VmPortForward>(inner, asked, runtime_sleep, cancel);
  if (!planned) co_return fail(std::move(planned).error());
  auto direct = co_await prepare(inner, vm_id, rpc::connect_audience::PortForward{port}, cancel);
  if (!direct) co_return fail(direct_connect_error_to_sdk(std::move(direct).error()));
  // A cancel can fire while the connection is being prepared and the preparation still succeed.
  // Checking here keeps the operation from being started for a caller that has given up.
  if (cancel && cancel->cancelled()) co_return fail(CancelWatch::abandoned());
  auto ends = call<cat::PortForward>(direct->transport, planned->plan, cancel);
  // Index 0 is the cancel's receiver, so 0 means the caller gave up before the reply was chosen.
  // Any other result goes on to read the reply.
  if (cancel && co_await runtime::first_ready(std::nullopt, cancel->receiver(), ends.reply) == 0) {
    co_return fail(CancelWatch::abandoned());
  }
  auto reply = co_await await_reply(ends.reply);
  // Failures come in two layers: this one means that no reply could be read from the stream, the
  // next that a reply arrived and carries an error.
  if (!reply) co_return fail(sdk_error_from_stream(std::move(reply).error()));
  if (!*reply) co_return fail(SdkError(sdk_error::Rpc{std::move(reply->error())}));
  // The lane is given the executor this coroutine runs on, so whoever spawns the dial decides
  // where the lane works.
  auto executor = co_await asio::this_coro::executor;
  rpc_transport::ByteLane lane =
      rpc_transport::spawn_byte_lanes(executor, std::move(ends.lanes[0]), std::move(ends.bytes),
                                      std::move(ends.ingress_abandon));
  tracing::event(tracing::Level::debug, kForwardTarget, "port-forward via direct-connect",
                 {{"vm_id", vm_id.hyphenated()}, {"remote_port", std::to_string(port)}}, &span);
  co_return std::move(lane);
}

void connect_port(const ClientHandle& client, uuid::Uuid vm_id, std::uint16_t port,
                  Completion<std::shared_ptr<ByteSession>> done) {
  spawn_transport_call(client, std::move(done), [client, vm_id, port](CancelWatch& cancel)
                                  -> asio::awaitable<Result<std::shared_ptr<ByteSession>, SdkError>> {
    auto lane = co_await port_forward_connect(*client, vm_id, port, &cancel);
    if (!lane) co_return fail(std::move(lane).error());
    co_return new_byte_session(std::move(*lane));
  });
}

// Same steps as port_forward_connect, but the cancel watch is required and the result is the
// flow's two packet ends rather than a byte lane.
asio::awaitable<Result<std::shared_ptr<UdpForward>, SdkError>> udp_port_forward_connect(ClientInner& inner,
                                                                                         uuid::Uuid vm_id,
                                                                                         std::uint16_t port,
                                                                                         CancelWatch& cancel) {
  tracing::Span span("udp_port_forward_connect", kForwardTarget, tracing::Level::info, {"vm_id", "remote_port"});
  span.record("vm_id", vm_id.hyphenated());
  span.record("remote_port", std::to_string(port));
  rpc::PortForwardPlan asked{vm_id.bytes(), port};
  auto planned = co_await call_unary<cat::VmUdpPortForward>(inner, asked, runtime_sleep, &cancel);
  if (!planned) co_return fail(std::move(planned).error());
  auto direct = co_await prepare(inner, vm_id, rpc::connect_audience::UdpPortForward{port}, &cancel);
  if (!direct) co_return fail(direct_connect_error_to_sdk(std::move(direct).error()));
  if (cancel.cancelled()) co_return fail(CancelWatch::abandoned());
  auto ends = call<cat::UdpPortForward>(direct->transport, planned->plan, &cancel);
  if (co_await runtime::first_ready(std::nullopt, cancel.receiver(), ends.reply) == 0) {
    co_return fail(CancelWatch::abandoned());
  }
  auto reply = co_await await_reply(ends.reply);
  if (!reply) co_return fail(sdk_error_from_stream(std::move(reply).error()));
  if (!*reply) co_return fail(SdkError(sdk_error::Rpc{std::move(reply->error())}));
  // Built only once the reply is known to be good, so a failed dial never exposes a half-filled
  // forward.
  auto forward = std::make_shared<UdpForward>(std::move(ends.flow.output));
  forward->input.emplace(std::move(ends.flow.input));
  forward->limit = std::move(ends.flow.limit);
  tracing::event(tracing::Level::debug, kForwardTarget, "UDP port-forward via direct-connect",
                 {{"vm_id", vm_id.hyphenated()}, {"remote_port", std::to_string(port)}}, &span);
  co_return forward;
}

void connect_udp_port(const ClientHandle& client, uuid::Uuid vm_id, std::uint16_t port,
                      Completion<std::shared_ptr<UdpForward>> done) {
  spawn_transport_call(client, std::move(done), [client, vm_id, port](CancelWatch& cancel)
                                  -> asio::awaitable<Result<std::shared_ptr<UdpForward>, SdkError>> {
    co_return co_await udp_port_forward_connect(*client, vm_id, port, cancel);
  });
}

// The mutex is held from the checks until the packet is queued, so sends do not interleave and the
// close cannot take `input` away in the middle of one.
void udp_forward_send(const std::shared_ptr<UdpForward>& forward, Bytes payload, Completion<SessionWrite> done) {
  spawn_call(std::move(done), [forward, payload = std::move(payload)](CancelWatch& cancel) mutable
                                  -> asio::awaitable<Result<SessionWrite, SdkError>> {
    // Given up behind an earlier send, or while the input lane is full:
    // nothing is queued.
    auto guard = co_await forward->input_mutex.lock_unless(cancel.receiver());
    if (!guard) co_return fail(CancelWatch::abandoned());
    // After a local close this is an ordinary result, not an error. A lane found closed while
    // `input` is still present is reported below as an internal error.
    if (!forward->input) co_return SessionWrite::closed;
    // Read anew for each send, so a changed limit applies from the next one. A missing limit or a
    // value of 0 turns the check off; with a limit of 1200, a payload of 1200 bytes passes and one
    // of 1201 is refused.
    const std::uint64_t max = forward->limit ? forward->limit->max_payload.load() : 0;
    if (max != 0 && payload.size() > max) {
      co_return fail(invalid_forward_request("a UDP payload of " + std::to_string(payload.size()) +
                                     " bytes does not fit one datagram of this forward (at most " +
                                     std::to_string(max) + " bytes)"));
    }
    Packet packet{std::move(payload)};
    switch (co_await forward->input->send_unless(packet, cancel.receiver())) {
      case runtime::SendUnless::sent:
        co_return SessionWrite::done;
      case runtime::SendUnless::closed:
        co_return fail(sdk_internal_error("UDP port-forward input lane closed"));
      case runtime::SendUnless::stopped:
        break;
    }
    co_return fail(CancelWatch::abandoned());
  });
}

void udp_forward_close(const std::shared_ptr<UdpForward>& forward, Completion<std::monostate> done) {
  spawn_call(std::move(done), [forward](CancelWatch&) -> asio::awaitable<Result<std::monostate, SdkError>> {
    std::optional<runtime::Sender<Packet>> input;
    {
      // Waits for a send in progress to finish, and ignores its own cancel, so a close once
      // started runs through.
      auto guard = co_await forward->input_mutex.lock();
      // Leaves `input` empty, which later sends see as closed. A second close swaps empty for
      // empty. The sender itself is dropped after the lock is released.
      input.swap(forward->input);
    }
    input.reset();
    // The result is discarded, which destroys a receiver nobody took. A source created earlier
    // keeps its own and is not affected.
    forward->output.take();
    co_return std::monostate{};
  });
}

// Returns null when the receiver is already gone, whether to an earlier call or to the close. It
// needs no `input_mutex`, since the slot does its own locking.
std::unique_ptr<StreamSource<Bytes>> udp_forward_take_datagrams(const std::shared_ptr<UdpForward>& forward) {
  auto output = forward->output.take();
  if (!output) return nullptr;
  return std::make_unique<DatagramSource>(std::move(*output));
}

}  // namespace ze::core::guest
