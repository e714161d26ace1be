// Wakes coroutines that wait on the connection's strand for a state change.
//
// wait() parks the waiting coroutine in the notifier; notify() resumes every
// parked waiter, and each re-checks its condition. A waiter whose own
// operation is cancelled (a caller's deadline, `op || timer`) sees wait()
// return false instead, promptly and once.
//
// Where a woken waiter resumes: a notify() made while a WakeBatch is open
// (the connection opens one around the processing of received packets)
// queues the waiter in the batch, which resumes its waiters in the order
// they were notified once the packets are processed, without a trip through
// the scheduler; any other notify() posts the waiter to the strand.
//
// Strand-only, like everything of a connection. A parked waiter counts as
// work of the io_context, as a pending timer would. Every waiter is resumed
// once or destroyed, never left behind: destroying the notifier destroys the
// coroutines still parked in it (from the scheduler's queue; they would only
// re-check state that is gone), and shutting the io_context down destroys
// every waiter not yet resumed.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "rpc_transport/quic/connection.h"

namespace ze::quic {

class WakeService;

namespace wake_detail {

struct Waiter;

// An intrusive list of parked or woken waiters, in the order they came.
struct WaiterList {
  Waiter* head = nullptr;
  Waiter* tail = nullptr;

  bool empty() const { return head == nullptr; }
  void push_back(Waiter& w);
  void remove(Waiter& w);
  Waiter* pop_front();
};

}  // namespace wake_detail

class Notifier {
 public:
  explicit Notifier(const Strand& strand);
  // With the strand's wake service already at hand (wake_service()), which
  // saves a look-up under the io_context's service lock.
  explicit Notifier(WakeService& service) : service_(service) {}
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void notify();

  // True when woken by notify(), false when the waiting operation itself
  // was cancelled.
  boost::asio::awaitable<bool> wait();

 private:
  WakeService& service_;
  wake_detail::WaiterList waiters_;
};

// Resumes, at one point of the strand's handler that opened it, the waiters
// notified meanwhile. At most one batch is open per io_context at a time;
// one opened while another is open takes over until it is run.
class WakeBatch {
 public:
  explicit WakeBatch(WakeService& service);
  // Posts whatever run() did not resume (an exception left the handler).
  ~WakeBatch();
  WakeBatch(const WakeBatch&) = delete;
  WakeBatch& operator=(const WakeBatch&) = delete;

  // Closes the batch and resumes its waiters here, in the order they were
  // notified. What the resumed waiters notify in turn is posted.
  void run();

 private:
  friend class Notifier;

  void close();

  WakeService& service_;
  WakeBatch* outer_;
  bool open_ = true;
  wake_detail::WaiterList woken_;
};

// The io_context's wake service: where a batch is open, and which waiters
// are parked when the io_context shuts down.
WakeService& wake_service(const Strand& strand);

}  // namespace ze::quic
