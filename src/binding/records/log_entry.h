// LogEntry: One line of a machine's output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/enums.h"
#include "binding/values.h"

namespace ze::binding {

struct LogEntry {
  std::int64_t timestamp{};
  LogStream stream{};
  std::string message{};
};

template <>
struct RecordTraits<LogEntry> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
