// Regions: where the account can place machines.
#pragma once

#include <string>
#include <vector>

#include "sdk_core/client.h"
#include "sdk_core/completion.h"
#include "support/uuid.h"

namespace ze::core {

// One region as the platform lists it.
struct Region {
  uuid::Uuid id;             // stable, opaque
  std::string slug;          // "us-west-1": what a machine's region option takes
  std::string display_name;  // for a picker
  std::string status;        // "active", "provisioning", "draining", "offline", or newer
};

// Lists the regions ("region.list"), in the platform's order. Returns at
// once; `done` runs on a runtime thread.
void list_regions(const ClientHandle& client, Completion<std::vector<Region>> done);

}  // namespace ze::core
