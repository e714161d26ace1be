// The five string enum classes and the lookups between their members and
// the values records store.
//
// A record field of an enum type stores the member's position; reading it
// calls the registered class with the member's text, so callers always get
// the class's own member objects.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#include "binding/py_error.h"
#include "sdk_core/machines/snapshot_status.h"

namespace ze::binding {

enum class EnumId : std::uint8_t {
  machine_status,
  log_stream,
  snapshot_status,
  snapshot_wait,
  readiness_state,
};
inline constexpr int kEnumCount = 5;

// Member positions follow the declaration order of each class. The snapshot
// classes are the core's own enums, so their values pass through unconverted.
enum class MachineStatus : std::uint8_t { running, stopped, failed };
enum class LogStream : std::uint8_t { workload, kernel, diagnostic, platform };
using core::branch::SnapshotStatus;
using core::branch::SnapshotWait;
enum class ReadinessState : std::uint8_t { not_requested, ready, not_ready };

template <class E>
struct EnumTraits;
template <>
struct EnumTraits<MachineStatus> {
  static constexpr EnumId id = EnumId::machine_status;
};
template <>
struct EnumTraits<LogStream> {
  static constexpr EnumId id = EnumId::log_stream;
};
template <>
struct EnumTraits<SnapshotStatus> {
  static constexpr EnumId id = EnumId::snapshot_status;
};
template <>
struct EnumTraits<SnapshotWait> {
  static constexpr EnumId id = EnumId::snapshot_wait;
};
template <>
struct EnumTraits<ReadinessState> {
  static constexpr EnumId id = EnumId::readiness_state;
};

// Creates the five classes on the first import (later imports reuse them)
// and adds them to the module in their fixed order.
PyResult<void> register_enums(PyObject* module);

// The registered class's member at `position` (new ref). RuntimeError when
// the class was never registered.
PyResult<PyObject*> enum_member(EnumId id, int position);

// The position of the member whose value equals the text of `arg` exactly.
// `arg` must be a str (or subclass, members included): otherwise the
// type-mismatch TypeError; a text that is no value: ValueError.
PyResult<int> parse_enum(EnumId id, PyObject* arg);

// The class's name ("MachineStatus").
const char* enum_class_name(EnumId id);

template <class E>
PyResult<PyObject*> enum_to_py(E value) {
  return enum_member(EnumTraits<E>::id, static_cast<int>(value));
}

}  // namespace ze::binding
