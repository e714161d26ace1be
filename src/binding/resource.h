// Resource objects' lifecycle: a value that stands for something live
// (a machine handle, a shell, a byte stream, a forward) warns with a
// ResourceWarning when it is released without having been closed.
//
// Each resource class holds a ResourceValue<State> in its instance; close()
// and __aexit__ claim the close with begin_close(), and the release of the
// value (deallocation, a failed allocation, or a result dropped because
// its call was cancelled) warns if nobody did.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace ze::binding {

// Issues `message` as a ResourceWarning, attributed to the Python code
// running when the value is released. Any thread: takes the interpreter
// lock if this thread does not hold it, and does nothing once the
// interpreter is exiting. A warning turned into an error by the filters is
// discarded, and an exception already pending is kept.
void warn_unclosed(const char* message) noexcept;

template <class State>
class ResourceValue {
 public:
  // `unclosed_message` is a static text:
  // "unclosed Machine: call close() or use 'async with'".
  ResourceValue(std::shared_ptr<State> state, const char* unclosed_message)
      : state_(std::move(state)), message_(unclosed_message) {}

  ResourceValue(ResourceValue&& other) noexcept
      : state_(std::move(other.state_)),
        message_(other.message_),
        closed_(other.closed_.exchange(true)) {}
  ResourceValue& operator=(ResourceValue&&) = delete;
  ResourceValue(const ResourceValue&) = delete;
  ResourceValue& operator=(const ResourceValue&) = delete;

  ~ResourceValue() {
    if (!closed_.load() && state_) warn_unclosed(message_);
    // state_ goes now; the last reference frees the state without closing
    // anything on the platform.
  }

  // Claims the close: true for exactly one caller, which does the work.
  bool begin_close() { return !closed_.exchange(true); }
  // Gives the claim back when the close could not even start, so a later
  // close() retries and a drop still warns.
  void reopen() { closed_.store(false); }
  bool closed() const { return closed_.load(); }

  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
  const char* message_;
  std::atomic<bool> closed_{false};
};

}  // namespace ze::binding
