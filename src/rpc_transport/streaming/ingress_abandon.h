// How the caller of a call that sends data gives that data up at once, out
// of band: not as an item queued behind the frames still to be written, which
// a peer that stopped reading would never let through. And what the caller
// and the writer share besides: whether anything can still go (lost(): the
// send half is dead, so a write fails at once instead of queueing bytes
// that go nowhere), and what the caller's writes accepted that the writer
// has not handed to the stream yet (an exit waits for that, and names it
// when its bounds cut it).
//
// One handle per call, shared by the caller's ends and the ingress writer.
// The caller's abandon() gives the stream's send half up at once when the
// writer holds it, else the writer resets it as soon as it gets it; either
// way the writer then stops, dropping the frames it still holds, and a write
// held by flow control ends. Once the writer has written the end and gone,
// the half is given up all the same while the call still holds it, unless
// every byte and the end were acknowledged: the input is still the
// caller's to give up until the peer is known to hold it. The peer sees a
// reset, never a finish: what it got is not all the data.
//
// Thread contract: every member may be called from any thread. abandon()
// acts on the send half outside the lock; SendStream::give_up() is safe
// from any thread beside the writer's and the call's own use of the handle
// (each only reads it, and the session's thread does the work).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rpc_transport/quic/client.h"
#include "runtime/wait_queue.h"

namespace ze::rpc_transport::streaming {

class IngressAbandon {
 public:
  // The caller's side: gives the data up. Calls after the first do nothing.
  void abandon() {
    std::shared_ptr<quic::SendStream> send;
    {
      std::lock_guard lock(mutex_);
      if (abandoned_) return;
      abandoned_ = true;
      send = send_ ? send_ : ended_writer_.lock();
      watchers_.wake_all();
    }
    if (send) send->give_up(0);
  }

  bool abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
  }

  // Nothing more can reach the peer (our send half reset, STOP_SENDING
  // received, the session or connection closed), for `cause`; the first
  // cause is kept. The writer stops, holding nothing back from anyone.
  void lost(std::string cause) {
    std::lock_guard lock(mutex_);
    if (lost_) return;
    lost_ = std::move(cause);
    watchers_.wake_all();
  }
  std::optional<std::string> lost_cause() const {
    std::lock_guard lock(mutex_);
    return lost_;
  }

  // The backlog: payload bytes a caller's write accepted (counted before
  // they are queued, so that the writer never takes bytes not yet counted)
  // and the writer has written to the stream since, and whether the end was
  // given and written. A write that counted its bytes and then queued none
  // (given up, or the lane closed) takes them back.
  void accepted(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    accepted_ += bytes;
    // Out of the holds that counted them, the oldest first: writes take
    // their turns in the order of their calls.
    for (auto& held : holds_) {
      if (bytes == 0) break;
      const std::uint64_t taken = std::min<std::uint64_t>(bytes, held.bytes);
      held.bytes -= taken;
      bytes -= taken;
    }
  }
  void withdrawn(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    accepted_ -= bytes;
  }
  void written(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    written_ += bytes;
  }
  void end_accepted() {
    std::lock_guard lock(mutex_);
    end_accepted_ = true;
  }
  void end_written() {
    std::lock_guard lock(mutex_);
    end_written_ = true;
  }
  // A caller's write or close under way holds what it was handed from its
  // call on, before any of it is accepted (InputHold): owed all that time,
  // `bytes` of it as bytes until they are accepted. Returns the hold's id.
  std::uint64_t hold(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    holds_.push_back(Hold{++last_hold_, bytes});
    return last_hold_;
  }
  // The bytes hold `id` holds from now on (a file write learns after its
  // open which of its bytes it sends).
  void rehold(std::uint64_t id, std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    for (auto& held : holds_) {
      if (held.id == id) held.bytes = bytes;
    }
  }
  void let_go(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(holds_, [id](const Hold& held) { return held.id == id; });
  }
  // What the caller's data still has to go before the stream has it all,
  // each byte once (what was written is the transport's to count): nothing
  // once it was given up or lost.
  quic::HeldInput held() const {
    std::lock_guard lock(mutex_);
    if (abandoned_ || lost_) return {};
    const std::uint64_t queued = accepted_ > written_ ? accepted_ - written_ : 0;
    std::uint64_t bytes = queued;
    for (const auto& held : holds_) bytes += held.bytes;
    return {!holds_.empty() || queued != 0 || (end_accepted_ && !end_written_), bytes};
  }

  // The writer's side: the send half it writes to, from its start until
  // detach(). False when the data was given up already: the writer then
  // resets the stream itself and writes nothing.
  bool attach(std::shared_ptr<quic::SendStream> send) {
    std::lock_guard lock(mutex_);
    if (abandoned_) return false;
    send_ = std::move(send);
    return true;
  }

  // The writer has ended: the handle keeps the send half no longer, only
  // a way to it while the call still holds it (an end written is given up
  // through it). Never a hold of its own: a send half holds its session,
  // which would then stay open for as long as this handle lives.
  void detach() {
    std::shared_ptr<quic::SendStream> dropped;
    std::lock_guard lock(mutex_);
    ended_writer_ = send_;
    dropped.swap(send_);
  }

  // For runtime::first_ready: ready once the data is given up or lost.
  bool ready() const {
    std::lock_guard lock(mutex_);
    return abandoned_ || lost_;
  }
  void watch(const std::shared_ptr<runtime::Waker>& waker) {
    std::lock_guard lock(mutex_);
    if (abandoned_ || lost_) {
      waker->wake();
    } else {
      watchers_.add(waker);
    }
  }

 private:
  struct Hold {
    std::uint64_t id;
    std::uint64_t bytes;
  };

  mutable std::mutex mutex_;
  bool abandoned_ = false;
  std::optional<std::string> lost_;
  std::uint64_t accepted_ = 0;
  std::uint64_t written_ = 0;
  bool end_accepted_ = false;
  bool end_written_ = false;
  std::vector<Hold> holds_;  // in the order they were taken
  std::uint64_t last_hold_ = 0;
  std::shared_ptr<quic::SendStream> send_;         // while the writer runs
  std::weak_ptr<quic::SendStream> ended_writer_;  // once it has ended
  runtime::WaitQueue watchers_;
};

// One write or close under way on a call's data, from the caller's call
// until it has handed everything over or ended: the stream owes for it
// meanwhile, so an exit that begins before the data reaches the stream
// waits for it, and `bytes` of it until they are accepted. Taken on the
// caller's thread, before the work is started.
class InputHold {
 public:
  InputHold() = default;
  explicit InputHold(std::shared_ptr<IngressAbandon> ingress, std::uint64_t bytes = 0)
      : ingress_(std::move(ingress)), id_(ingress_ ? ingress_->hold(bytes) : 0) {}
  InputHold(InputHold&& other) noexcept : ingress_(std::move(other.ingress_)), id_(other.id_) {}
  InputHold& operator=(InputHold&& other) noexcept {
    if (this != &other) {
      reset();
      ingress_ = std::move(other.ingress_);
      id_ = other.id_;
    }
    return *this;
  }
  InputHold(const InputHold&) = delete;
  InputHold& operator=(const InputHold&) = delete;
  ~InputHold() { reset(); }

  // The bytes it holds from now on, in place of those it was taken with.
  void set_bytes(std::uint64_t bytes) const {
    if (ingress_) ingress_->rehold(id_, bytes);
  }

  void reset() {
    if (auto ingress = std::move(ingress_)) ingress->let_go(id_);
  }

 private:
  std::shared_ptr<IngressAbandon> ingress_;
  std::uint64_t id_ = 0;
};

}  // namespace ze::rpc_transport::streaming
