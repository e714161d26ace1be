// Regions: where the account can place machines.
#pragma once

#include <vector>

#include "rpc_types/region.h"
#include "sdk_core/client.h"
#include "sdk_core/completion.h"

namespace ze::core {

// Lists the regions ("region.list"), in the platform's order. Returns at
// once; `done` runs on a runtime thread.
void list_regions(const ClientHandle& client, Completion<std::vector<rpc::Region>> done);

}  // namespace ze::core
