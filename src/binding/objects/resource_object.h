// The close protocol of the resource classes (Machine, ShellSession,
// ByteStream, UdpForward, PortForward), built once.
//
// A resource class's instance is a ResourceObject<State>; its methods
// receive the ResourceValue (or, for __aenter__, the object itself). Its
// close(), __aenter__ and __aexit__ are one declaration over one release
// routine of the class, listed in its method table as one entry:
//
//   // Starts what the first close does; calls `done` once. Runs to its end
//   // even if the caller cancels the close, save where it waits behind data
//   // held for room: it may give up there (done.cancel() tells of that).
//   void release_shell(const std::shared_ptr<ShellSession>&, core::Completion<Unit> done);
//
//   constexpr char kCloseDoc[] = "End the session. ...";
//   constexpr ResourceProtocol<ShellSession, &release_shell, kShellSessionClass, kCloseDoc> kProtocol{};
//
// The close is claimed at call time: of any number of close() and
// __aexit__ calls exactly one runs the release, the others resolve at once
// with nothing sent. A release that fails (or whose awaitable cannot be
// made) opens the resource again: a later close retries, a drop warns.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "binding/async_call.h"
#include "binding/classes.h"
#include "binding/method.h"
#include "binding/resource.h"
#include "binding/values.h"
#include "sdk_core/completion.h"

namespace ze::binding {

template <class State>
struct ResourceObject {
  PyObject_HEAD
  ResourceValue<State> value;
};

template <class State>
struct SelfState<ResourceValue<State>> {
  static PyResult<const ResourceValue<State>*> of(PyObject* self, ClassDef& cls) {
    if (!is_instance(self, cls)) return fail(type_mismatch(self, cls.name));
    return &reinterpret_cast<ResourceObject<State>*>(self)->value;
  }
};

// The object itself, for the methods that hand it back (__aenter__).
template <class State>
struct SelfState<ResourceObject<State>> {
  static PyResult<const ResourceObject<State>*> of(PyObject* self, ClassDef& cls) {
    if (!is_instance(self, cls)) return fail(type_mismatch(self, cls.name));
    return reinterpret_cast<ResourceObject<State>*>(self);
  }
};

// An argument taken and ignored (the three of __aexit__).
struct Ignored {};
template <>
struct Conv<Ignored> {
  static constexpr bool kOptional = false;
  static PyResult<Ignored> from_py(PyObject*) { return Ignored{}; }
};

template <class State>
using Release = void (*)(const std::shared_ptr<State>&, core::Completion<Unit>);

// The protocol, resolving to `result` once the resource is closed.
template <class State, class R>
PyResult<PyObject*> close_with(const ResourceValue<State>& value, Release<State> release, R result) {
  const std::shared_ptr<CloseState>& close = value.close_state();
  if (!close->claim()) return settle_async<R>(result);  // someone else closes it
  // The process's exit lets a close still pending run on, as it would once
  // the caller's loop closed: what the close hands over (the end of the
  // data, a shell's Close) is owed.
  auto started = begin_call(AtExit::run_on);
  if (!started) {
    close->reopen();
    return fail(std::move(started).error());
  }
  CallSink sink = started->sink;
  // A close once started runs to its end, and its outcome decides whether
  // the resource is closed. The release is handed the caller's
  // cancellation all the same, for the waits a release gives up with its
  // caller: a shell's close behind input the machine does not take or for
  // room for its request (release_shell_session), and a byte stream's close
  // behind a write held for room (core::guest::byte_session_close). Either
  // would otherwise hold the session's stream for as long as the connection
  // lives; given up, it resets the stream.
  core::Completion<Unit> done(
      [sink, close, result](Result<Unit, core::SdkError> outcome) {
        Result<R, core::ZeError> delivered = result;
        if (outcome) {
          close->released();
        } else {
          close->reopen();
          delivered = fail(core::ze_error_from_sdk(outcome.error()));
        }
        if (sink.cancel()->cancelled()) return;
        sink.deliver(std::make_unique<ValueDelivery<R>>(std::move(delivered)));
      },
      sink.cancel());
  release(value.state(), std::move(done));
  return started->future;
}

template <class State, Release<State> R>
PyResult<PyObject*> close_resource(const ResourceValue<State>& value) {
  return close_with(value, R, Unit{});
}

// __aexit__ never suppresses the exception leaving the block.
template <class State, Release<State> R>
PyResult<PyObject*> exit_resource(const ResourceValue<State>& value, Ignored, Ignored, Ignored) {
  return close_with(value, R, false);
}

template <class State>
PyResult<PyObject*> enter_resource(const ResourceObject<State>& object) {
  auto* self = reinterpret_cast<PyObject*>(const_cast<ResourceObject<State>*>(&object));
  return settle_object_async(self);
}

inline constexpr char kEnterResourceDoc[] = "Enter `async with`: resolves to the object itself.";
inline constexpr char kExitResourceDoc[] = "Exit `async with`: closes the resource, never suppresses the exception.";

// The rows close(), __aenter__ and __aexit__ of the class `Cls`, over their
// bodies; `CloseDoc` documents close(). A method table lists the three as
// one entry. The declarations are static members: a method table names
// each by reference, and clang takes only a whole object, not a member of
// one, as a reference template argument.
template <auto Close, auto Enter, auto Exit, ClassDef& Cls, const char* CloseDoc>
struct ResourceRows {
  static constexpr std::size_t kRowCount = 3;
  static constexpr MethodDecl<Close, Receiver::instance> close{Cls, "close", CloseDoc};
  static constexpr MethodDecl<Enter, Receiver::instance> aenter{Cls, "__aenter__", kEnterResourceDoc};
  static constexpr MethodDecl<Exit, Receiver::instance, NoDefault, NoDefault, NoDefault> aexit{
      Cls, "__aexit__", kExitResourceDoc, arg("_exc_type"), arg("_exc"), arg("_tb")};

  template <std::size_t I>
  static constexpr const auto& row() {
    if constexpr (I == 0) {
      return close;
    } else if constexpr (I == 1) {
      return aenter;
    } else {
      return aexit;
    }
  }
};

// The close protocol of the class `Cls` over the release routine `R`.
template <class State, Release<State> R, ClassDef& Cls, const char* CloseDoc>
using ResourceProtocol =
    ResourceRows<&close_resource<State, R>, &enter_resource<State>, &exit_resource<State, R>, Cls, CloseDoc>;

// The deallocator of a resource class: warns if still open, then frees.
template <class State>
void release_resource_object(PyObject* self) {
  CallGuard guard;
  std::destroy_at(&reinterpret_cast<ResourceObject<State>*>(self)->value);
  free_instance(self);
}

// A resource as a method's result: its class, its state and the warning
// its drop gives while open.
//
// It becomes an object on the loop's thread. One that never does (its
// caller cancelled, its loop closed, the object could not be allocated) is
// released as a dropped object is: it gives the unclosed warning and lets
// its state go. Nothing is sent for it: what the state holds on this side
// ends with its last reference (a forward stops listening), and a session
// on the machine stays there. The destructor runs on whichever thread
// drops it, with or without the interpreter lock.
template <class State>
class NewResource {
 public:
  NewResource(ClassDef& cls, std::shared_ptr<State> state, const char* unclosed)
      : cls_(&cls), state_(std::move(state)), unclosed_(unclosed) {}
  NewResource(NewResource&& other) noexcept = default;  // the moved-from one holds nothing
  NewResource& operator=(NewResource&&) = delete;
  NewResource(const NewResource&) = delete;
  NewResource& operator=(const NewResource&) = delete;
  ~NewResource() {
    if (state_) warn_unclosed(unclosed_);
  }

  // The object holding the state; on failure the state stays here and is
  // released with this value. Loop thread, interpreter lock held.
  PyResult<PyObject*> into_object() {
    auto instance = allocate_instance(type_object(*cls_));
    if (!instance) return instance;
    ::new (&reinterpret_cast<ResourceObject<State>*>(*instance)->value)
        ResourceValue<State>(std::move(state_), unclosed_);
    return instance;
  }

 private:
  ClassDef* cls_;
  std::shared_ptr<State> state_;  // null once taken or moved
  const char* unclosed_;
};

template <class State>
struct Conv<NewResource<State>> {
  static constexpr bool kOptional = false;
  static PyResult<PyObject*> into_py(NewResource<State>&& r) { return r.into_object(); }
};

}  // namespace ze::binding
