// The _ze_sdk extension module: multi-phase initialisation.
//
// Importing the module creates its attributes and nothing else: no runtime
// thread, no configuration read, no socket. The classes are made once per
// process; importing the module again (after removing it from sys.modules)
// registers the very same class objects.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "binding/async_bridge.h"
#include "binding/call.h"
#include "binding/classes.h"
#include "binding/enums.h"
#include "binding/module_add.h"
#include "binding/resource.h"
#include "binding/streams/stream_class.h"
#include "tracing/tracing.h"

namespace ze::binding {

namespace {

constexpr const char* kModuleDoc =
    "The exported boundary.\n"
    "\n"
    "The native core of the ze platform SDK. The importable package `ze_sdk`\n"
    "re-exports everything this module defines; import that instead. The\n"
    "leading underscore marks this as the compiled module behind it.";

PyResult<void> init_module(PyObject* module) {
  if (auto r = register_enums(module); !r) return r;
  if (auto r = register_classes(module); !r) return r;
  PyObject* version = PyUnicode_FromString(ZE_SDK_VERSION);  // new ref
  if (version == nullptr) return fail(PyErr::fetch());
  return module_add(module, "__version__", version);
}

int module_exec(PyObject* module) {
  return enter([&]() -> PyResult<int> {
    if (!PyModule_Check(module)) return fail(PyErr::type_error("expected a module object"));
    // The classes and the runtime are process-wide and bound to the main
    // interpreter; objects of one interpreter must never reach another.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
      return fail(PyErr::make(PyExc_ImportError,
                              "_ze_sdk cannot be imported in a subinterpreter; import it in "
                              "the main interpreter"));
    }
    if (auto r = init_module(module); !r) return fail(std::move(r).error());
    return 0;
  });
}

// What a test may have left behind: calls still pending, objects of the
// resource classes and of the stream classes. Not exported (no entry in
// __all__, none in the typing stub); the tests' base fixtures read it.
PyObject* live_objects(PyObject*, PyObject*) {
  return Py_BuildValue("{s:n,s:L,s:n}",  // new ref
                       "pending_calls", static_cast<Py_ssize_t>(pending_call_count()),
                       "resources", static_cast<long long>(g_resource_values.load()),
                       "streams", static_cast<Py_ssize_t>(stream_object_count()));
}

// Keeps the last kWarnEventsKept WARN and ERROR events the core emits, for
// warn_events: a process that never asks again holds no more than that.
inline constexpr std::size_t kWarnEventsKept = 1000;

class WarnEvents final : public tracing::Sink {
 public:
  bool enabled(tracing::Level level) const override { return level >= tracing::Level::warn; }
  void on_event(const tracing::Event& event) override {
    std::lock_guard lock(mutex_);
    if (kept_.size() == kWarnEventsKept) kept_.pop_front();
    kept_.push_back(event);
  }
  void on_span_closed(const tracing::SpanRecord&) override {}
  std::deque<tracing::Event> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(kept_, {});
  }

 private:
  std::mutex mutex_;
  std::deque<tracing::Event> kept_;
};

// The WARN and ERROR events emitted since the previous call (the last
// kWarnEventsKept of them), as (target, message, {field: value}) tuples;
// the first call starts keeping them, which the module otherwise never does
// (it installs no sink of its own for the host). Not exported, as _live_objects: the tests read what a
// call reported about a machine nobody holds.
PyObject* warn_events(PyObject*, PyObject*) {
  static const std::shared_ptr<WarnEvents> kept = [] {
    auto sink = std::make_shared<WarnEvents>();
    tracing::set_sink(sink);
    return sink;
  }();
  const std::deque<tracing::Event> events = kept->take();
  Ref out(PyList_New(0));  // new ref
  if (!out) return nullptr;
  for (const tracing::Event& event : events) {
    Ref fields(PyDict_New());  // new ref
    if (!fields) return nullptr;
    for (const tracing::Field& field : event.fields) {
      Ref value(PyUnicode_FromStringAndSize(field.value.data(), static_cast<Py_ssize_t>(field.value.size())));
      if (!value || PyDict_SetItemString(fields.get(), field.name.c_str(), value.get()) < 0) return nullptr;
    }
    Ref item(Py_BuildValue("(s#s#O)", event.target.data(), static_cast<Py_ssize_t>(event.target.size()),  // new ref
                           event.message.data(), static_cast<Py_ssize_t>(event.message.size()), fields.get()));
    if (!item || PyList_Append(out.get(), item.get()) < 0) return nullptr;
  }
  return out.release();
}

PyMethodDef kMethods[] = {
    {"_live_objects", live_objects, METH_NOARGS, nullptr},
    {"_warn_events", warn_events, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "_ze_sdk",
    kModuleDoc,
    0,
    kMethods,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace ze::binding

PyMODINIT_FUNC PyInit__ze_sdk() { return PyModuleDef_Init(&ze::binding::kModule); }
