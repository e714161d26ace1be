// The progress pump: runs one progress-reporting streaming call ("vm.start",
// "vm.vcs.restore", "vm.build_commit"), hands each of its events to a sink
// and ends with the call's reply, or with VmProgressStalled after a full
// idle period without an event.
//
// Two tasks per call. The forwarder alone reads the call's bounded event
// channel and its reply, moving events at once into an unbounded channel,
// so a slow sink never holds up the call's frames. The pump reads that
// channel and watches the forwarder's end and an idle timer made anew on
// every pass.
//
// Both waits are biased selects: an event that is queued always goes
// before the reply (none is lost when both are ready together), and the
// idle timer fires only when nothing else is ready. The forwarder's output
// travels through a one-shot; an abort is a one-shot the pump sends. When
// the pump is dropped without an abort (its caller went away), the
// forwarder runs on to the reply, dropping the events nobody reads.
//
// Internal to the machine operations and their tests: it carries Asio.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "rpc_types/progress.h"
#include "runtime/channel.h"
#include "runtime/oneshot.h"
#include "runtime/select.h"
#include "sdk_core/cancel_watch.h"
#include "sdk_core/client/reply.h"
#include "sdk_core/errors/sdk_error.h"
#include "sdk_core/machines/progress_sink.h"

namespace ze::core::machines {

inline constexpr std::chrono::nanoseconds kProgressIdle = std::chrono::seconds(60);
inline constexpr std::uint64_t kProgressStallSecs = 60;

inline SdkError progress_stalled() { return SdkError(sdk_error::VmProgressStalled{kProgressStallSecs}); }

namespace detail {

template <class S>
struct ForwarderOutput {
  std::optional<Result<S, SdkError>> value;  // empty: aborted
  std::exception_ptr fault;
};

template <class S>
Result<S, SdkError> reply_outcome(rpc_transport::CallResult<S> reply) {
  if (!reply) return fail(sdk_error_from_stream(std::move(reply).error()));
  if (!*reply) return fail(SdkError(sdk_error::Rpc{std::move(reply->error())}));
  return std::move(**reply);
}

template <class S>
boost::asio::awaitable<std::optional<Result<S, SdkError>>> forward_progress(
    runtime::Receiver<ProgressEvent>& events, runtime::OneshotReceiver<rpc_transport::CallResult<S>>& reply,
    runtime::Sender<ProgressEvent>& progress, runtime::OneshotReceiver<bool>& abort) {
  bool events_ended = false;
  bool abort_watched = true;
  for (;;) {
    std::size_t index;
    // Events first: the reply is taken only when no event is waiting.
    if (!events_ended && abort_watched) {
      index = co_await runtime::first_ready(std::nullopt, events, reply, abort);
    } else if (!events_ended) {
      index = co_await runtime::first_ready(std::nullopt, events, reply);
    } else if (abort_watched) {
      index = co_await runtime::first_ready(std::nullopt, reply, abort);
      index = index == 0 ? 1 : 2;
    } else {
      index = 1;
    }
    if (index == 0) {
      // Ready and nothing queued is the end of the events.
      if (auto event = events.try_recv()) {
        // Unbounded: never waits. A pump that is gone drops the event.
        (void)progress.try_send(*event);
      } else {
        events_ended = true;
      }
      continue;
    }
    if (index == 2) {
      if (abort.try_recv()) co_return std::nullopt;
      // The pump went away without aborting: run on to the reply.
      abort_watched = false;
      continue;
    }
    auto value = co_await await_reply<S>(reply);
    co_return reply_outcome<S>(std::move(value));
  }
}

}  // namespace detail

// What a cancelled caller leaves behind: the call running on to its end
// (one that makes a machine, whose reply names it), or nothing.
enum class PumpCancel : std::uint8_t { read_on, let_go };

// Runs the pump over an opened call's ends: `events` is the call's item
// channel, `reply` its one-shot reply. `idle` is the stall limit (tests
// shorten it). Runs on the caller's task; the forwarder is spawned on the
// same executor. A cancelled caller (`cancel`) leaves at once; with
// `let_go` the forwarder is aborted too, so the call's stream goes at once,
// else the call still runs to its end.
template <class S>
boost::asio::awaitable<Result<S, SdkError>> pump_progress(runtime::Receiver<ProgressEvent> events,
                                                          runtime::OneshotReceiver<rpc_transport::CallResult<S>> reply,
                                                          const ProgressSink& sink, CancelWatch* cancel,
                                                          std::chrono::nanoseconds idle = kProgressIdle,
                                                          PumpCancel on_cancel = PumpCancel::read_on) {
  namespace asio = boost::asio;
  auto [progress_tx, progress_rx] = runtime::make_channel<ProgressEvent>(SIZE_MAX);
  auto [output_tx, output_rx] = runtime::make_oneshot<detail::ForwarderOutput<S>>();
  auto [abort_tx, abort_rx] = runtime::make_oneshot<bool>();

  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(
      executor,
      [](runtime::Receiver<ProgressEvent> events, runtime::OneshotReceiver<rpc_transport::CallResult<S>> reply,
         runtime::Sender<ProgressEvent> progress, runtime::OneshotReceiver<bool> abort,
         runtime::OneshotSender<detail::ForwarderOutput<S>> output) -> asio::awaitable<void> {
        detail::ForwarderOutput<S> out;
        try {
          out.value = co_await detail::forward_progress<S>(events, reply, progress, abort);
        } catch (...) {
          out.fault = std::current_exception();
        }
        // The call's ends go before the output is visible, so the call task
        // sees its receivers gone no later than the pump sees the end.
        events.close();
        reply.close();
        progress.reset();
        if (out.value || out.fault) output.send(std::move(out));
      }(std::move(events), std::move(reply), std::move(progress_tx), std::move(abort_rx), std::move(output_tx)),
      asio::detached);

  auto deliver = [&](ProgressEvent event) {
    if (sink) sink(std::move(event));
  };
  bool progress_closed = false;
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + idle;
    std::size_t index;
    if (cancel) {
      if (!progress_closed) {
        index = co_await runtime::first_ready(deadline, progress_rx, output_rx, cancel->receiver());
      } else {
        index = co_await runtime::first_ready(deadline, output_rx, cancel->receiver());
        if (index != runtime::kTimedOut) ++index;
      }
    } else if (!progress_closed) {
      index = co_await runtime::first_ready(deadline, progress_rx, output_rx);
    } else {
      index = co_await runtime::first_ready(deadline, output_rx);
      if (index == 0) index = 1;
    }
    if (index == 2) {
      if (on_cancel == PumpCancel::let_go) abort_tx.send(true);
      co_return fail(CancelWatch::abandoned());
    }
    if (index == runtime::kTimedOut) {
      abort_tx.send(true);
      co_return fail(progress_stalled());
    }
    if (index == 0) {
      if (auto event = progress_rx.try_recv()) {
        deliver(std::move(*event));
      } else {
        progress_closed = true;
      }
      continue;
    }
    // The forwarder ended: what it queued goes out before its result.
    while (auto event = progress_rx.try_recv()) deliver(std::move(*event));
    auto out = output_rx.try_recv();
    if (!out) co_return fail(progress_stalled());  // ended without an output: cancelled
    if (out->fault) std::rethrow_exception(out->fault);
    co_return std::move(*out->value);
  }
}

}  // namespace ze::core::machines
