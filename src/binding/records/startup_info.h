// StartupInfo: How long a machine's last start took, stage by stage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/enums.h"
#include "binding/values.h"

namespace ze::binding {

struct StartupInfo {
  std::string mode{};
  std::int64_t total_ms{};
  std::optional<std::int64_t> rootfs_prepare_ms{};
  std::optional<std::int64_t> boot_ms{};
  std::optional<std::int64_t> golden_template_ms{};
  std::optional<std::int64_t> create_tap_ms{};
  std::optional<std::int64_t> spawn_vmm_ms{};
  std::optional<std::int64_t> vsock_wait_ms{};
  std::optional<std::int64_t> guest_ready_ms{};
};

template <>
struct RecordTraits<StartupInfo> {
  static const RecordClass& record_class();
};

}  // namespace ze::binding
