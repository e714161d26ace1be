// CreateMachineOptions: Options for creating a machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/enums.h"
#include "binding/values.h"

namespace ze::binding {

// Every member is optional and starts unset, which keeps "not given" apart from a given false,
// zero or empty container.
struct CreateMachineOptions {
  // The underscore avoids the C++ keyword; Python sees `template`.
  std::optional<std::string> template_{};
  std::optional<std::string> snapshot{};
  std::optional<std::string> name{};
  std::optional<std::string> region{};
  std::optional<StrMap> env{};
  std::optional<bool> ipv4{};
  std::optional<StrMap> secret_env{};
  std::optional<StrMap> secret_files{};
  std::optional<std::vector<std::string>> groups{};
  std::optional<std::string> idempotency_key{};
  // Unset and 0 differ: unset means 300000 ms, 0 means no wait.
  std::optional<std::int64_t> ready_wait_ms{};
};

template <>
struct RecordTraits<CreateMachineOptions> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
