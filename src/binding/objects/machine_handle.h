// What a Machine object holds, and the value that becomes one when a call
// that makes a machine handle (create, attach, restore) finishes.
//
// Lifetime notes: MachineState is plain C++ (no PyObject*), shared by the
// Python object and every call body still running for it. A MachineHandle
// travels from the runtime to the loop's thread and becomes a Python object
// there. One that never does (its call's outcome dropped undelivered: a
// cancelled future, a closed loop; or the object could not be allocated) is
// released as a dropped Machine is: it warns as an unclosed Machine and
// lets its state go, deleting nothing. An owned machine stays on the
// platform, billed while it runs, and nobody holds a handle of it any
// more: a WARN names its id, so whoever reads the log can delete it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "binding/records/record_types.h"
#include "binding/resource.h"
#include "binding/values.h"
#include "sdk_core/client.h"
#include "support/uuid.h"

namespace ze::binding {

struct MachineState {
  core::ClientHandle client;
  uuid::Uuid id;
  bool owned = false;         // closing the handle deletes the machine
  bool deduplicated = false;  // the create replayed an earlier one
  rpc::Readiness readiness;   // how the create's boot wait ended
};

struct MachineObject {
  PyObject_HEAD
  ResourceValue<MachineState> value;
};

inline constexpr const char* kUnclosedMachine = "unclosed Machine: call close() or use 'async with'";

class MachineHandle {
 public:
  explicit MachineHandle(std::shared_ptr<MachineState> state) : state_(std::move(state)) {}
  MachineHandle(MachineHandle&& other) noexcept : state_(std::move(other.state_)) {}
  MachineHandle& operator=(MachineHandle&&) = delete;
  ~MachineHandle();

  // Takes the state out: nothing is released when the handle goes.
  std::shared_ptr<MachineState> take() { return std::move(state_); }

 private:
  std::shared_ptr<MachineState> state_;
};

// A new Machine object holding `state`. Loop thread, interpreter lock held.
PyResult<PyObject*> new_machine_object(std::shared_ptr<MachineState> state);

template <>
struct Conv<MachineHandle> : ConvBase<MachineHandle> {
  static PyResult<PyObject*> into_py(MachineHandle&& v) { return new_machine_object(v.take()); }
};

}  // namespace ze::binding
