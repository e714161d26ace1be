#include "rpc_transport/quic/notifier.h"

#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ze::quic {

namespace asio = boost::asio;
using wake_detail::Waiter;
using wake_detail::WaiterList;

// Knows the open batch, and every waiter parked or woken and not yet
// resumed, so that shutting the io_context down destroys them: a parked
// coroutine usually holds what holds its notifier, and nothing else would
// ever release either.
class WakeService final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit WakeService(asio::execution_context& context)
      : asio::execution_context::service(context),
        io_(static_cast<asio::io_context&>(context)) {}

  asio::io_context& io() { return io_; }

  void track(Waiter& w);
  void untrack(Waiter& w);

  WakeBatch* open = nullptr;  // where notify() queues its waiters, if anywhere
  bool shut_down = false;

 private:
  void shutdown() override;

  asio::io_context& io_;
  Waiter* newest_ = nullptr;  // the tracked waiters, linked through older/newer
};

namespace wake_detail {

// A waiting coroutine, kept in the frame of its wait(): it lives until its
// handler is resumed or destroyed, which resumes or destroys that frame.
struct Waiter {
  explicit Waiter(WakeService& s) : service(s) {}
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  ~Waiter() {
    if (list) list->remove(*this);
    service.untrack(*this);
  }

  // Takes the waiter out of wherever it is and hands its completion back:
  // once the handler is moved out, resuming or destroying it may end this
  // waiter's frame, so nothing of the waiter is touched afterwards.
  asio::any_completion_handler<void()> take(bool clear_slot) {
    if (list) list->remove(*this);
    service.untrack(*this);
    if (clear_slot) slot.clear();
    return std::move(handler);
  }

  // Resumes the coroutine here, on the strand.
  void resume() {
    auto keep_working = std::move(work);
    auto h = take(true);
    std::move(h)();
  }

  // Resumes the coroutine from the scheduler's queue. Its executor is the
  // strand's io_context, since a notifier is strand-only.
  void post(bool clear_slot) {
    auto keep_working = std::move(work);
    asio::io_context& io = service.io();
    asio::post(io.get_executor(), [h = take(clear_slot)]() mutable { std::move(h)(); });
  }

  // Ends the coroutine without resuming it.
  void destroy() {
    auto keep_working = std::move(work);
    auto h = take(true);
  }

  // Ends the coroutine without resuming it, from the scheduler's queue
  // rather than from inside the caller.
  void abandon() {
    auto keep_working = std::move(work);
    asio::io_context& io = service.io();
    asio::post(io.get_executor(), [h = take(true)] {});
  }

  // The waiting operation is cancelled: the coroutine resumes at once,
  // seeing its cancellation, whether it was still parked or already woken.
  // Run from inside the slot, which therefore stays as it is; resuming
  // clears it.
  void cancel() {
    if (list) post(false);
  }

  WakeService& service;
  Waiter* prev = nullptr;  // in `list`
  Waiter* next = nullptr;
  WaiterList* list = nullptr;  // the notifier it is parked in, or the batch it was woken into
  Waiter* older = nullptr;     // in the service's tracked waiters
  Waiter* newer = nullptr;
  bool tracked = false;
  asio::any_completion_handler<void()> handler;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  asio::cancellation_slot slot;
};

void WaiterList::push_back(Waiter& w) {
  w.list = this;
  w.prev = tail;
  w.next = nullptr;
  if (tail) {
    tail->next = &w;
  } else {
    head = &w;
  }
  tail = &w;
}

void WaiterList::remove(Waiter& w) {
  (w.prev ? w.prev->next : head) = w.next;
  (w.next ? w.next->prev : tail) = w.prev;
  w.prev = w.next = nullptr;
  w.list = nullptr;
}

Waiter* WaiterList::pop_front() {
  Waiter* w = head;
  if (w) remove(*w);
  return w;
}

}  // namespace wake_detail

namespace {

struct CancelWait {
  Waiter* waiter;
  void operator()(asio::cancellation_type) const { waiter->cancel(); }
};

}  // namespace

void WakeService::track(Waiter& w) {
  w.tracked = true;
  w.older = newest_;
  w.newer = nullptr;
  if (newest_) newest_->newer = &w;
  newest_ = &w;
}

void WakeService::untrack(Waiter& w) {
  if (!w.tracked) return;
  w.tracked = false;
  if (w.newer) {
    w.newer->older = w.older;
  } else {
    newest_ = w.older;
  }
  if (w.older) w.older->newer = w.newer;
  w.older = w.newer = nullptr;
}

void WakeService::shutdown() {
  shut_down = true;
  // Destroying one waiter's coroutine may destroy notifiers and so post
  // other waiters, which leaves them untracked: take one at a time.
  while (newest_) newest_->destroy();
}

WakeService& wake_service(const Strand& strand) {
  return asio::use_service<WakeService>(static_cast<asio::execution_context&>(strand.context()));
}

// -- Notifier --

Notifier::Notifier(const Strand& strand) : service_(wake_service(strand)) {}

// A waiter re-checks what it waits for in the notifier's owner, which is
// going: it must not run again.
Notifier::~Notifier() {
  while (Waiter* w = waiters_.head) w->abandon();
}

void Notifier::notify() {
  WakeBatch* batch = service_.open;
  while (Waiter* w = waiters_.pop_front()) {
    if (batch) {
      batch->woken_.push_back(*w);
    } else {
      w->post(true);
    }
  }
}

asio::awaitable<bool> Notifier::wait() {
  Waiter w(service_);
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, &w](auto handler) {
        w.slot = asio::get_associated_cancellation_slot(handler);
        // Swapped in: this Asio's move assignment of the handler recurses.
        asio::any_completion_handler<void()>(std::move(handler)).swap(w.handler);
        w.work.emplace(service_.io().get_executor());
        if (service_.shut_down) {
          // Nothing runs any more: the scheduler's shutdown destroys it.
          w.abandon();
          return;
        }
        waiters_.push_back(w);
        service_.track(w);
        if (w.slot.is_connected()) w.slot.template emplace<CancelWait>(CancelWait{&w});
      },
      asio::use_awaitable);
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() == asio::cancellation_type::none;
}

// -- WakeBatch --

WakeBatch::WakeBatch(WakeService& service) : service_(service), outer_(service.open) {
  service_.open = this;
}

WakeBatch::~WakeBatch() {
  close();
  while (Waiter* w = woken_.head) w->post(true);
}

void WakeBatch::close() {
  if (!open_) return;
  open_ = false;
  service_.open = outer_;
}

void WakeBatch::run() {
  close();
  while (Waiter* w = woken_.head) w->resume();
}

}  // namespace ze::quic
