// ExecResult and ExecChunk: what a command run in a machine gives back,
// collected or piece by piece, as Python sees the core's core::ExecOutput
// and core::guest::ExecChunk.
#pragma once

#include "binding/values.h"
#include "sdk_core/errors/error_details.h"
#include "sdk_core/guest/exec.h"

namespace ze::binding {

template <>
struct RecordTraits<core::ExecOutput> {
  static const RecordClass& record_class();
};

template <>
struct RecordTraits<core::guest::ExecChunk> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
