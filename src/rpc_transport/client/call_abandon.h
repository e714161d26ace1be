// How a caller that gives a call up lets go of the call's stream at once,
// instead of leaving its call task to wait for a reply that nobody reads:
// the platform sees the client stop (STOP_SENDING on what it sends, a reset
// of the input the call still sends, or sent and not all acknowledged,
// while its final reply has not come) while it may still be working on the
// call.
//
// Shared by the caller and the call task. Thread contract: every member
// may be called from any thread. abandon() acts on the stream's halves
// under the mutex, which is safe because neither stop() nor reset() resumes
// a waiting reader inline (they post it, or queue it for the end of the
// strand's handler), so the task never re-enters here from inside them.
#pragma once

#include <functional>
#include <mutex>

#include "rpc_transport/quic/client.h"

namespace ze::rpc_transport {

class CallAbandon {
 public:
  // `caller_gone` (may be empty) tells whether the caller has given up
  // before the caller's side got to call abandon() or withdraw(): the call
  // then sends nothing all the same.
  explicit CallAbandon(std::function<bool()> caller_gone = {}) : caller_gone_(std::move(caller_gone)) {}

  // The caller's side: gives the call up. A stream whose request is written
  // (its open reply awaited or come) is let go at once. A call whose request
  // is not written yet sends nothing: a wait for a stream ends at once.
  void abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    open_stop_.stop();
    let_go();
  }

  // The caller's side, for a call that runs on to its reply once its
  // request is out (one that makes a machine, which only its reply names):
  // gives the call up only while nothing of it has been sent.
  void withdraw() {
    std::lock_guard lock(mutex_);
    if (sending_) return;
    abandoned_ = true;
    open_stop_.stop();
  }

  bool abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
  }

  // The task's side, right before it writes the request: false when the
  // call was given up, and then nothing may be sent. From true on, a
  // withdraw() no longer gives the call up.
  bool start_sending() {
    std::lock_guard lock(mutex_);
    if (!abandoned_ && caller_gone_ && caller_gone_()) abandoned_ = true;
    if (abandoned_) return false;
    sending_ = true;
    return true;
  }

  // What the task's wait for a stream watches.
  quic::OpenStop* open_stop() { return &open_stop_; }

  // The task's side: the halves of its stream, from its open until they
  // are destroyed (detach() first). False when the call was given up
  // already: the task then drops the stream instead of reading it.
  bool attach(quic::SendStream* send, quic::RecvStream* recv) {
    std::lock_guard lock(mutex_);
    if (abandoned_) return false;
    send_ = send;
    recv_ = recv;
    return true;
  }

  void detach() {
    std::lock_guard lock(mutex_);
    send_ = nullptr;
    recv_ = nullptr;
  }

  // The task's side: the call's final reply is in. From then on the call
  // succeeded as far as its input goes, and letting it go (a dropped
  // client's, say) gives none of that input up.
  void final_reply_in() {
    std::lock_guard lock(mutex_);
    final_reply_in_ = true;
  }

 private:
  void let_go() {
    // Before the final reply the caller gives up what the call sends, its
    // end written or not: a stream that carries the caller's input is
    // reset unless all of it is acknowledged already. After it, or for a
    // request sent whole, a finished half ignores the reset, and the stop
    // is what the peer hears.
    if (send_) {
      if (final_reply_in_) {
        send_->reset(0);
      } else {
        send_->give_up(0);
      }
    }
    if (recv_) recv_->stop(0);
    send_ = nullptr;
    recv_ = nullptr;
  }

  const std::function<bool()> caller_gone_;
  mutable std::mutex mutex_;
  bool abandoned_ = false;
  bool sending_ = false;
  bool final_reply_in_ = false;
  quic::OpenStop open_stop_;
  quic::SendStream* send_ = nullptr;
  quic::RecvStream* recv_ = nullptr;
};

// Keeps a task's stream attached to its CallAbandon while it lives: made
// after the stream it names, so it detaches before the stream goes.
class AbandonAttachment {
 public:
  AbandonAttachment(CallAbandon* abandon, quic::SendStream& send, quic::RecvStream& recv)
      : abandon_(abandon), attached_(abandon == nullptr || abandon->attach(&send, &recv)) {}
  ~AbandonAttachment() {
    if (abandon_ && attached_) abandon_->detach();
  }
  AbandonAttachment(const AbandonAttachment&) = delete;
  AbandonAttachment& operator=(const AbandonAttachment&) = delete;

  // False when the caller had given the call up before the stream opened.
  bool attached() const { return attached_; }

 private:
  CallAbandon* abandon_;
  bool attached_;
};

}  // namespace ze::rpc_transport
