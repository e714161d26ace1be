// A machine's typed id: "vm_" and 26 base-32 digits (Crockford's alphabet,
// either case) that encode the machine's UUID. Machine references try the
// plain UUID, then this form, then the name.
#pragma once

#include <optional>
#include <string_view>

#include "support/uuid.h"

namespace ze::core {

// The UUID a typed id names; nothing when the text is not one (the caller
// then takes it for a name, so no reason is given). Pure, no allocation.
std::optional<uuid::Uuid> parse_typed_vm_id(std::string_view text);

}  // namespace ze::core
