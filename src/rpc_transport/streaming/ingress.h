// The client-to-server half of a call that sends data after its request:
// one forwarder per ingress lane frames the lane's items, a shared bounded
// channel carries the frames, and one writer owns the stream's send half.
//
// The writer finishes the send half only when every lane has ended; any
// failure on the way (an item too large to frame, a failed write) resets the
// stream instead, so the server never takes partial data for complete data.
// The caller gives its data up out of band, through the call's
// IngressAbandon: the writer then stops at once, whatever it still holds.
//
// Thread contract: every task here runs detached on the executor it is
// given and talks to the others only through channels and the abandon
// handle.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "rpc_transport/client/rpc_client.h"
#include "rpc_transport/quic/client.h"
#include "rpc_transport/streaming/ingress_abandon.h"
#include "rpc_transport/streaming/sinks.h"
#include "tracing/tracing.h"

namespace ze::rpc_transport::streaming {

// A framed ingress frame, or the error that stopped a lane's framing (an
// item too large for a frame).
using IngressItem = Result<Chunk, StreamError>;

// Starts `forward_ingress_lane` for one lane; returns at once. The
// forwarder reports each item once its frame is in the writer's queue
// (Receiver::passed_on), so a caller can put everything it sent on one
// lane ahead of a frame it sends on another.
void spawn_lane_task(const boost::asio::any_io_executor& executor, runtime::Receiver<LaneItem> lane,
                     std::uint8_t lane_number, runtime::Sender<IngressItem> ingress);

// Takes every lane receiver still present (lane 0, then lane 1), starts its
// forwarder and returns the ingress channel, which ends once every
// forwarder has ended.
runtime::Receiver<IngressItem> take_ingress_lanes(const boost::asio::any_io_executor& executor,
                                                  std::span<runtime::Receiver<LaneItem>> lanes);

// Starts the writer. The call task keeps a second reference to `send` for
// one purpose: resetting the stream when the call fails while the writer
// still runs. The writer holds `session` as the call does: the call's data
// is still being written after the call task has ended, and the session is
// closed once the last call using it is done. `abandon` (never null) is the
// call's: its caller's abandon resets the stream and ends the writer, frames
// queued or not. `span` is the writer's `rpc_ingress` span.
void spawn_ingress_writer(const boost::asio::any_io_executor& executor, std::shared_ptr<quic::SendStream> send,
                          std::shared_ptr<CachedSession> session, runtime::Receiver<IngressItem> ingress,
                          std::shared_ptr<IngressAbandon> abandon, tracing::Span span);

// The writer's span: DEBUG `rpc_ingress` with the call's `method`, inside
// the call's span.
tracing::Span rpc_ingress_span(std::string_view method, const tracing::Span* call_span);

}  // namespace ze::rpc_transport::streaming
