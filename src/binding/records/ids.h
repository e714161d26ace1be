// The doc of an id the platform hands out to be passed back, shared by the
// records that show one.
#pragma once

namespace ze::binding {

inline constexpr const char* kStableIdDoc = "Stable id. Opaque: pass it back, never parse it.";

}  // namespace ze::binding
