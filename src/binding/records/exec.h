// ExecResult and ExecChunk: what a command run in a machine gives back,
// collected or piece by piece.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "binding/values.h"

namespace ze::binding {

struct ExecResult {
  std::int32_t exit_code{};
  std::string stdout_text{};
  std::string stderr_text{};
};

struct ExecChunk {
  Bytes stdout_bytes{};
  Bytes stderr_bytes{};
  std::optional<std::int32_t> exit_code{};
};

template <>
struct RecordTraits<ExecResult> {
  static const RecordClass& record_class();
};

template <>
struct RecordTraits<ExecChunk> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
