// Resource objects' lifecycle: a value that stands for something live
// (a machine handle, a shell, a byte stream, a forward) is closed once, and
// warns with a ResourceWarning when it is released without having been
// closed.
//
// Each resource class holds a ResourceValue<State> in its instance.
// close() and __aexit__ claim the close (objects/resource_object.h runs the
// protocol); the release of the value (deallocation, a failed allocation,
// or a result dropped because its call was cancelled) warns if the
// resource is still open.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace ze::binding {

// Issues `message` as a ResourceWarning, attributed to the Python code
// running when the value is released. Any thread: takes the interpreter
// lock if this thread does not hold it, and does nothing once the
// interpreter is exiting. A warning turned into an error by the filters is
// discarded, and an exception already pending is kept.
void warn_unclosed(const char* message) noexcept;

// Whether a resource is open, being closed, or closed. A resource counts as
// closed from the moment its release started; a release that failed (or
// could not even start) opens it again, so a later close retries and a
// drop still warns. Shared by the object and a close in flight; any thread.
class CloseState {
 public:
  // Claims the close: true for exactly one caller while the resource is
  // open; every other caller (concurrent or later) gets false.
  bool claim() {
    auto expected = kOpen;
    return state_.compare_exchange_strong(expected, kClosing);
  }
  // The claimed release ran: closed for good.
  void released() { state_.store(kClosed); }
  // The claimed release failed or was given up: open again, so that a
  // later close retries and a drop still warns. What it did may last all
  // the same: a close given up while it waited has reset its stream.
  void reopen() { state_.store(kOpen); }
  bool open() const { return state_.load() == kOpen; }

 private:
  static constexpr std::uint8_t kOpen = 0, kClosing = 1, kClosed = 2;
  std::atomic<std::uint8_t> state_{kOpen};
};

// How many resource values exist, open or closed: one in each object of a
// resource class. Test support; any thread.
inline std::atomic<std::int64_t> g_resource_values{0};

template <class State>
class ResourceValue {
 public:
  // `unclosed_message` is a static text:
  // "unclosed Machine: call close() or use 'async with'".
  ResourceValue(std::shared_ptr<State> state, const char* unclosed_message)
      : state_(std::move(state)), close_(std::make_shared<CloseState>()), message_(unclosed_message) {
    ++g_resource_values;
  }

  ResourceValue(ResourceValue&& other) noexcept
      : state_(std::move(other.state_)), close_(std::move(other.close_)), message_(other.message_) {
    ++g_resource_values;
  }
  ResourceValue& operator=(ResourceValue&&) = delete;
  ResourceValue(const ResourceValue&) = delete;
  ResourceValue& operator=(const ResourceValue&) = delete;

  ~ResourceValue() {
    --g_resource_values;
    if (close_ && close_->open() && state_) warn_unclosed(message_);
    // state_ goes now; the last reference frees the state without closing
    // anything on the platform.
  }

  const std::shared_ptr<State>& state() const { return state_; }
  const std::shared_ptr<CloseState>& close_state() const { return close_; }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<CloseState> close_;  // null only in a moved-from value
  const char* message_;
};

}  // namespace ze::binding
