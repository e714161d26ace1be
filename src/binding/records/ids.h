// Ids as the records hold them: the hyphenated text, and the doc of an id
// the platform hands out to be passed back. Pure C++: the conversions run on
// the runtime thread that finishes a call.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "support/uuid.h"

namespace ze::binding {

inline constexpr const char* kStableIdDoc = "Stable id. Opaque: pass it back, never parse it.";

inline std::string id_text(const std::array<std::uint8_t, 16>& id) { return uuid::Uuid(id).hyphenated(); }

inline std::optional<std::string> id_text(const std::optional<std::array<std::uint8_t, 16>>& id) {
  if (!id) return std::nullopt;
  return id_text(*id);
}

}  // namespace ze::binding
