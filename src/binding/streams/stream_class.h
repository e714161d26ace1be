// Stream classes: asynchronous iterators over a core SharedStream, one
// generic class over the item type.
//
// A stream class is one declaration, in the file of the method that
// returns it:
//
//   constexpr StreamClass<core::guest::ExecChunk> kExecStream{
//       stream_doc<"Machine.exec_stream">(), core::StreamErrors::raise,
//       &kMachineExecStreamStreamClass};
//   template <>
//   PyObject* build_class<ClassId::MachineExecStreamStream>() {
//     return StreamEntries<&kExecStream>::build();
//   }
//
// plus its row in class_defs.h, which names the class. Its items are the
// core stream's, shown as Conv of the item type shows them (a record of
// the core's struct, bytes, a str). The class has exactly __aiter__ and
// __anext__. Each __anext__ takes one step from the stream through the
// async bridge: an item becomes Conv of it, the end StopAsyncIteration(),
// and a failure the ZeError of its kind (or the end, as the class's policy
// says). A step whose awaitable was cancelled, or could not be delivered
// at all, is given back to the stream for the next __anext__, in its place.
//
// A method returns a new stream as NewStream<Item> (new_stream() makes it
// from the class and the core stream; Conv makes the object), or calls
// new_stream_object directly.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "binding/async_bridge.h"
#include "binding/call.h"
#include "binding/classes.h"
#include "binding/errors.h"
#include "binding/values.h"
#include "sdk_core/shared_stream.h"

namespace ze::binding {

// The documentation of a stream class names the method that returns it and
// says how it is driven; nothing else, since the method's own documentation
// tells what the items are. Composed at compile time, so the declaration
// holds the class's whole text: stream_doc<"Machine.watch">().
template <std::size_t N>
struct MethodName {
  char text[N];
  consteval MethodName(const char (&name)[N]) { std::copy_n(name, N, text); }  // NOLINT: implicit
};

inline constexpr char kStreamDocHead[] = "Async iterator produced by `";
inline constexpr char kStreamDocTail[] =
    "`.\n\nPull-based: each `__anext__` polls exactly one item, so the producer only runs as fast as the "
    "consumer awaits.";

template <MethodName Method>
inline constexpr auto kStreamDoc = [] {
  constexpr std::size_t head = sizeof(kStreamDocHead) - 1;
  constexpr std::size_t name = sizeof(Method.text) - 1;
  std::array<char, head + name + sizeof(kStreamDocTail)> text{};
  std::copy_n(kStreamDocHead, head, text.begin());
  std::copy_n(Method.text, name, text.begin() + head);
  std::copy_n(kStreamDocTail, sizeof(kStreamDocTail), text.begin() + head + name);
  return text;
}();

template <MethodName Method>
constexpr const char* stream_doc() {
  return kStreamDoc<Method>.data();
}

template <class Item>
struct StreamClass {
  const char* doc;  // stream_doc<"Object.method">()
  core::StreamErrors errors;  // what a failure of the source means to Python
  ClassDef* class_def;  // the class's row, which gives its name
};

// The instance layout of every stream class: one reference to the stream.
struct StreamObject {
  PyObject_HEAD
  std::shared_ptr<void> stream;  // a core::SharedStream<Item> of the class's Item
};

// How many objects of the stream classes exist. Test support; interpreter
// lock held.
std::size_t stream_object_count();

// StopAsyncIteration(), with no arguments.
PyErr stream_end();
// Builds a stream class's type object with the two slots.
PyObject* build_stream_type(const char* name, const char* doc, unaryfunc anext);
// A new instance of `type` holding `stream`.
PyResult<PyObject*> wrap_stream(PyTypeObject* type, std::shared_ptr<void> stream);

// One step on its way to an awaitable. Given back to the stream when it is
// dropped without having reached Python.
template <class Item>
class StepDelivery final : public Delivery {
 public:
  using Stream = core::SharedStream<Item>;
  StepDelivery(core::StreamStep<Item> step, typename Stream::Handback back)
      : step_(std::move(step)), back_(std::move(back)) {}
  ~StepDelivery() override {
    if (!taken_) std::move(back_).give_back(std::move(step_));
  }

  PyResult<PyObject*> to_py() override {
    taken_ = true;
    if (!step_) return fail(ze_error_to_py(std::move(step_).error()));
    if (!*step_) return fail(stream_end());
    return Conv<Item>::into_py(std::move(**step_));
  }

 private:
  core::StreamStep<Item> step_;
  typename Stream::Handback back_;
  bool taken_ = false;
};

template <class Item>
PyResult<PyObject*> stream_next(const std::shared_ptr<core::SharedStream<Item>>& stream) {
  auto started = begin_call();
  if (!started) return fail(std::move(started).error());
  CallSink sink = started->sink;
  using Stream = core::SharedStream<Item>;
  auto ticket = stream->take([sink](core::StreamStep<Item> step, typename Stream::Handback back) {
    // A caller that has cancelled cannot take the step: it stays in the
    // stream without a trip through the loop.
    if (sink.cancel()->cancelled()) {
      std::move(back).give_back(std::move(step));
      return;
    }
    sink.deliver(std::make_unique<StepDelivery<Item>>(std::move(step), std::move(back)));
  });
  // A taker still queued when its awaitable is cancelled leaves the queue;
  // one already served gives its step back through StepDelivery.
  sink.cancel()->on_cancel([weak = std::weak_ptr(stream), ticket] {
    if (auto s = weak.lock()) s->cancel(ticket);
  });
  return started->future;
}

template <const auto* C>
struct StreamEntries {
  static PyObject* anext(PyObject* self) {
    return enter([&]() -> PyResult<PyObject*> { return stream_next(stream_of(*C, self)); });
  }
  template <class Item>
  static std::shared_ptr<core::SharedStream<Item>> stream_of(const StreamClass<Item>&, PyObject* self) {
    return std::static_pointer_cast<core::SharedStream<Item>>(reinterpret_cast<StreamObject*>(self)->stream);
  }
  static PyObject* build() { return build_stream_type(C->class_def->name, C->doc, &anext); }
};

// A stream as a method's result: its class and the stream it reads. Made
// on any thread; its object is made on the loop's thread.
template <class Item>
struct NewStream {
  ClassDef* cls;
  std::shared_ptr<void> stream;  // a core::SharedStream<Item> of the class's Item
};

template <class Item>
NewStream<Item> new_stream(const StreamClass<Item>& cls,
                             std::type_identity_t<std::unique_ptr<core::StreamSource<Item>>> source) {
  return {cls.class_def, core::SharedStream<Item>::make(std::move(source), cls.errors)};
}

// A new stream object of class `cls` reading `source`.
template <class Item>
PyResult<PyObject*> new_stream_object(const StreamClass<Item>& cls,
                                      std::type_identity_t<std::unique_ptr<core::StreamSource<Item>>> source) {
  NewStream<Item> made = new_stream(cls, std::move(source));
  return wrap_stream(type_object(*made.cls), std::move(made.stream));
}

template <class Item>
struct Conv<NewStream<Item>> {
  static constexpr bool kOptional = false;
  static PyResult<PyObject*> into_py(NewStream<Item>&& s) {
    return wrap_stream(type_object(*s.cls), std::move(s.stream));
  }
};

}  // namespace ze::binding
