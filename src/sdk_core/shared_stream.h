// A stream of items that several callers take from one at a time, in the
// order they asked, with no item read ahead.
//
// A SharedStream owns one source (StreamSource<T>) and a queue of takers.
// The taker at the head of the queue holds the stream's one permit: only
// for it is the source asked for a step, and only one request is ever
// outstanding. A step is handed to the head taker together with a
// Handback; until that is settled (delivered, or given back because the
// caller could not receive it) no later taker is served, so a step given
// back goes to the next taker and the order of steps is kept.
//
// Cancellation never loses a step: a taker that leaves while its request is
// outstanding leaves the step to the next taker (it is kept until someone
// asks), and a taker that gets a step it can no longer deliver gives it back.
//
// The end is final: once the source has ended (or failed) it is never asked
// again, and every later taker gets the end at once.
//
// Thread contract: any method from any thread. Takers and source callbacks
// run outside the stream's lock, possibly on the thread that called take()
// or the source's callback; a taker must not block.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "sdk_core/errors/ze_error.h"
#include "support/result.h"

namespace ze::core {

// One answer of a source: an item, the end (nullopt), or a failure that
// ends the stream.
template <class T>
using StreamStep = Result<std::optional<T>, ZeError>;

// What a stream reads from. Released (destroyed) with the stream's last
// reference; what that does (ending a call, dropping a lane) is the
// source's own business.
template <class T>
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  // Asks for the next step. `done` must be called exactly once, from any
  // thread, possibly before next() returns. The stream never asks again
  // before `done` ran, nor after a step that ended the stream. `done` may
  // release the source: touch nothing of it after calling `done`.
  virtual void next(std::function<void(StreamStep<T>)> done) = 0;
};

// What a failure of the source means to the caller: an error that ends the
// stream (data that would otherwise look complete), or a quiet end (the
// stream is open-ended anyway, as a log tail is).
enum class StreamErrors : std::uint8_t { raise, end_quietly };

template <class T>
class SharedStream : public std::enable_shared_from_this<SharedStream<T>> {
 public:
  using Step = StreamStep<T>;
  using Ticket = std::uint64_t;

  // A served taker's hold on the permit. Destroying it settles the step as
  // delivered; give_back() returns the step to the stream for the next
  // taker. Either way the next taker is served only then.
  class Handback {
   public:
    Handback(Handback&& other) noexcept : stream_(std::move(other.stream_)) {}
    Handback& operator=(Handback&&) = delete;
    Handback(const Handback&) = delete;
    Handback& operator=(const Handback&) = delete;
    ~Handback() {
      if (stream_) std::exchange(stream_, nullptr)->settle(std::nullopt);
    }
    void give_back(Step step) && {
      if (stream_) std::exchange(stream_, nullptr)->settle(std::move(step));
    }

   private:
    friend class SharedStream;
    explicit Handback(std::shared_ptr<SharedStream> stream) : stream_(std::move(stream)) {}
    std::shared_ptr<SharedStream> stream_;
  };

  using Taker = std::function<void(Step, Handback)>;

  static std::shared_ptr<SharedStream> make(std::unique_ptr<StreamSource<T>> source,
                                            StreamErrors errors) {
    return std::shared_ptr<SharedStream>(new SharedStream(std::move(source), errors));
  }

  // Queues `taker` for the next step; it runs once, with the step, unless
  // cancel(ticket) removes it first. While it waits the taker keeps the
  // stream alive, so dropping every other reference does not strand it.
  Ticket take(Taker taker) {
    Ticket ticket = 0;
    {
      std::lock_guard lock(mutex_);
      ticket = ++last_ticket_;
      takers_.push_back(Waiting{ticket, std::move(taker), this->shared_from_this()});
    }
    pump();
    return ticket;
  }

  // Removes a taker that has not been served. A step already asked for on
  // its behalf stays with the stream for the next taker. A served taker
  // is not affected (it gives its step back itself if it must).
  void cancel(Ticket ticket) {
    Waiting removed;  // destroyed last, after the lock: it may hold the last reference
    std::lock_guard lock(mutex_);
    for (auto it = takers_.begin(); it != takers_.end(); ++it) {
      if (it->ticket != ticket) continue;
      removed = std::move(*it);
      takers_.erase(it);
      break;
    }
  }

 private:
  struct Waiting {
    Ticket ticket = 0;
    Taker taker;
    std::shared_ptr<SharedStream> keep;
  };

  SharedStream(std::unique_ptr<StreamSource<T>> source, StreamErrors errors)
      : source_(std::move(source)), errors_(errors) {}

  // Serves takers while something can be served. One thread pumps at a
  // time; a pump requested meanwhile is picked up by the running loop,
  // since every decision is taken under the lock.
  void pump() {
    auto self = this->shared_from_this();  // a taker may drop the last other reference
    std::unique_lock lock(mutex_);
    if (pumping_) return;
    pumping_ = true;
    for (;;) {
      if (takers_.empty() || delivering_) break;
      if (kept_ || ended_) {
        Waiting head = std::move(takers_.front());
        takers_.pop_front();
        Step step = kept_ ? std::move(*kept_) : Step(std::optional<T>());
        kept_.reset();
        if (!step || !*step) ended_ = true;
        if (!step && errors_ == StreamErrors::end_quietly) step = Step(std::optional<T>());
        delivering_ = true;
        lock.unlock();
        head.taker(std::move(step), Handback(std::move(head.keep)));
        head.taker = nullptr;
        lock.lock();
        continue;
      }
      if (requesting_) break;
      requesting_ = true;
      lock.unlock();
      source_->next([weak = this->weak_from_this()](Step step) {
        if (auto stream = weak.lock()) stream->answer(std::move(step));
      });
      lock.lock();
    }
    pumping_ = false;
  }

  void answer(Step step) {
    {
      std::lock_guard lock(mutex_);
      requesting_ = false;
      kept_.emplace(std::move(step));
    }
    pump();
  }

  void settle(std::optional<Step> returned) {
    {
      std::lock_guard lock(mutex_);
      delivering_ = false;
      // A returned item or failure goes to the next taker; a returned end
      // needs no keeping, since ended_ answers every taker from now on.
      const bool is_end = returned && *returned && !**returned;
      if (returned && !is_end) kept_.emplace(std::move(*returned));
    }
    pump();
  }

  std::mutex mutex_;
  std::unique_ptr<StreamSource<T>> source_;  // asked only while takers wait
  const StreamErrors errors_;
  std::deque<Waiting> takers_;  // in the order they asked; the head holds the permit
  std::optional<Step> kept_;    // answered, not yet handed to anyone
  Ticket last_ticket_ = 0;
  bool requesting_ = false;  // a source request is outstanding
  bool delivering_ = false;  // a served step is not settled yet
  bool ended_ = false;       // the source ended or failed: never asked again
  bool pumping_ = false;
};

}  // namespace ze::core
