// The asynchronous half of a method body: hand one core entry point a
// Completion and return the caller's future at once. Method bodies reach
// it through Async<T> (method.h); this is the machinery beneath.
//
// `convert` runs on the runtime thread that finishes the call (plain C++,
// no interpreter lock): it turns the core's value into the value Python
// will see, or into a ZeError. A stream is made only for a caller still
// waiting (kMadeForGoneCaller). The conversion into Python objects happens
// later on the loop's thread.
#pragma once

#include <cxxabi.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "binding/async_bridge.h"
#include "binding/errors.h"
#include "binding/values.h"
#include "sdk_core/completion.h"
#include "sdk_core/errors/ze_error.h"

namespace ze::binding {

template <class Item>
struct NewStream;

// Whether a value is made for a caller who has gone. A stream is not:
// making one starts its work (a start, a restore, a subscription, a
// switch), so its core outcome is released as it is, and what that holds
// (a run, a tail, a read) lets go in its own destructor. Any other value
// is made, so that one owning a resource or a machine reports itself as it
// is dropped unclaimed (NewResource, MachineHandle).
template <class V>
inline constexpr bool kMadeForGoneCaller = true;
template <class Item>
inline constexpr bool kMadeForGoneCaller<NewStream<Item>> = false;

// A finished call's value or error. The value is moved into Python by
// to_py(); one that never gets there (its future was cancelled, its loop
// closed) is destroyed with the delivery, on whichever thread drops it, with
// or without the interpreter lock. A value that must not vanish silently (a
// resource, a machine the caller owns) releases and reports itself in its
// own destructor (objects/resource_object.h: NewResource; MachineHandle).
template <class V>
class ValueDelivery final : public Delivery {
 public:
  explicit ValueDelivery(Result<V, core::ZeError> outcome) : outcome_(std::move(outcome)) {}
  PyResult<PyObject*> to_py() override {
    if (!outcome_) return fail(ze_error_to_py(std::move(outcome_).error()));
    return Conv<V>::into_py(std::move(outcome_).value());
  }

 private:
  Result<V, core::ZeError> outcome_;
};

// A Python object as the outcome. Made and dropped with the interpreter
// lock held: it is delivered at once, on the loop's own thread.
class ObjectDelivery final : public Delivery {
 public:
  explicit ObjectDelivery(PyObject* object) : object_(Py_NewRef(object)) {}
  ~ObjectDelivery() override { release_ref(object_); }
  PyResult<PyObject*> to_py() override { return std::exchange(object_, nullptr); }

 private:
  PyObject* object_;
};

// A fault inside the runtime half of a call, raised from the awaitable.
class FaultDelivery final : public Delivery {
 public:
  explicit FaultDelivery(std::string text) : text_(std::move(text)) {}
  PyResult<PyObject*> to_py() override { return fail(task_fault(text_)); }

 private:
  std::string text_;
};

template <class T, class Convert, class Start>
PyResult<PyObject*> start_async(Convert convert, Start start, AtExit at_exit = AtExit::give_up) {
  using Converted = std::invoke_result_t<Convert, T&&>;
  using V = typename Converted::value_type;

  auto started = begin_call(at_exit);
  if (!started) return fail(std::move(started).error());
  // Moved, not copied: the queue's and the cancellation's counts are shared
  // with the runtime threads, and each copy made here is one more write to
  // them from the loop's thread.
  std::shared_ptr<core::CallCancel> cancel = started->sink.cancel();
  core::Completion<T> completion(
      [sink = std::move(started->sink), convert](Result<T, core::SdkError> outcome) {
        if constexpr (!kMadeForGoneCaller<V>) {
          if (sink.cancel()->cancelled()) return;
        }
        std::unique_ptr<Delivery> delivery;
        try {
          if (outcome) {
            delivery = std::make_unique<ValueDelivery<V>>(convert(std::move(outcome).value()));
          } else {
            delivery = std::make_unique<ValueDelivery<V>>(
                fail(core::ze_error_from_sdk(outcome.error())));
          }
        } catch (const abi::__forced_unwind&) {
          throw;
        } catch (const std::exception& e) {
          delivery = std::make_unique<FaultDelivery>(e.what());
        } catch (...) {
          delivery = std::make_unique<FaultDelivery>("a fault without text");
        }
        // A cancelled caller no longer has a ticket to deliver to; the
        // outcome is released here, on the runtime.
        if (sink.cancel()->cancelled()) return;
        sink.deliver(std::move(delivery));
      },
      std::move(cancel));
  {
    StartInTurn in_turn(*started);
    start(std::move(completion));
  }
  return started->future;
}

// An outcome known at call time (a refusal made before any I/O, a close
// that another call already does): the caller still gets its future, which
// settles through the same delivery as any other outcome, so an error
// surfaces when awaited, never at call time. Nothing is started on the
// runtime. Caller's thread, interpreter lock held.
template <class V>
PyResult<PyObject*> settle_async(Result<V, core::ZeError> outcome) {
  auto started = begin_call();
  if (!started) return fail(std::move(started).error());
  started->sink.deliver(std::make_unique<ValueDelivery<V>>(std::move(outcome)));
  return started->future;
}

template <class V>
PyResult<PyObject*> refuse_async(core::ZeError error) {
  return settle_async<V>(fail(std::move(error)));
}

// A future resolving to `object` (a new reference is taken).
inline PyResult<PyObject*> settle_object_async(PyObject* object) {
  auto started = begin_call();
  if (!started) return fail(std::move(started).error());
  started->sink.deliver(std::make_unique<ObjectDelivery>(object));
  return started->future;
}

}  // namespace ze::binding
